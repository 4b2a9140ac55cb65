"""Arbitrage evaluation from Python: the pricing registry, a gas estimator written in Python and
the arbitrage calculator's records."""

import gc
import json
import pickle
from pathlib import Path

import pytest

import arbmath
from arbmath import ArbitrageCalculator, ExchangePricingEngine, PoolData, TokenInfo, UniversalDecimal

WETH = TokenInfo("0xa", "WETH", 18)
USDC = TokenInfo("0xb", "USDC", 6)
RECORD = json.loads((Path(__file__).resolve().parents[2] / "fuzz/corpus/fuzz_opportunity/record_json").read_text())


def weth(value):
    return UniversalDecimal(value, 18, "WETH")


def usdc(value):
    return UniversalDecimal(value, 6, "USDC")


def v2_pool(address="0xp", reserve0=10**21, reserve1=2 * 10**12):
    return PoolData(address, "uniswap_v2", WETH, USDC, reserve0=weth(reserve0), reserve1=usdc(reserve1),
                    fee=UniversalDecimal(3, 3, "FEE"))


# Fees: ten-thousandths for the reserve families, millionths for concentrated liquidity.
BPS = UniversalDecimal(30, 4, "FEE")
PIPS = UniversalDecimal(3000, 6, "FEE")


@pytest.mark.parametrize(
    "exchange, fields, numerator, denominator, pricer",
    [
        ("uniswap_v2", dict(reserve0=weth(10**21), reserve1=usdc(2 * 10**12 + 7), fee=BPS),
         2 * 10**12 + 7, 10**21, "UniswapV2Pricer"),
        ("sushiswap", dict(reserve0=weth(3 * 10**18), reserve1=usdc(10**10), fee=BPS),
         10**10, 3 * 10**18, "SushiSwapPricer"),
        ("balancer", dict(reserve0=weth(7 * 10**18), reserve1=usdc(10**10), weights=[weth(5), weth(5)], fee=BPS),
         10**10, 7 * 10**18, "BalancerPricer"),
        ("uniswap_v3", dict(sqrt_price_x96=3 * 2**96 + 12345, liquidity=10**18, fee=PIPS),
         (3 * 2**96 + 12345) ** 2, 2**192, "UniswapV3Pricer"),
        ("camelot", dict(sqrt_price_x96=2**80, liquidity=10**18, fee=PIPS), 2**160, 2**192, "CamelotPricer"),
    ],
)
def test_spot_prices_are_the_floored_whole_token_ratio(exchange, fields, numerator, denominator, pricer):
    pool = PoolData("0xp", exchange, WETH, USDC, **fields)
    engine = ExchangePricingEngine()
    price = engine.calculate_spot_price(pool)
    # One whole WETH (10**18 base units) in whole USDC (10**6), with 18 decimals.
    assert price == UniversalDecimal(numerator * 10**18 * 10**18 // (denominator * 10**6), 18, "USDC")
    assert type(engine.pricer(exchange)).__name__ == pricer
    assert engine.pricer(exchange).get_spot_price(pool) == price


@pytest.mark.parametrize("converter", [None, arbmath.DecimalConverter()])
def test_pricers_built_in_python_quote_as_the_engines(converter):
    pool = v2_pool()
    built = arbmath.UniswapV2Pricer(converter)
    engine = ExchangePricingEngine().pricer("uniswap_v2")
    for amount in [1, 10**18, 5 * 10**20]:
        assert built.calculate_amount_out(weth(amount), pool) == engine.calculate_amount_out(weth(amount), pool)
    v3 = PoolData("0xp", "uniswap_v3", WETH, USDC, sqrt_price_x96=3 * 2**96 + 12345, liquidity=10**18, fee=PIPS)
    assert arbmath.CamelotPricer(converter).get_spot_price(v3) == ExchangePricingEngine().calculate_spot_price(v3)


def test_pricer_quotes_equal_the_constant_product_formula():
    pool = v2_pool()
    pricer = ExchangePricingEngine().pricer("uniswap_v2")
    for amount in [1, 10**15, 10**18, 5 * 10**20]:
        with_fee = amount * 9970
        expected = with_fee * 2 * 10**12 // (10**21 * 10000 + with_fee)
        assert pricer.calculate_amount_out(weth(amount), pool) == usdc(expected)
    # The input for an output is the least one that pays it.
    needed = pricer.calculate_amount_in(usdc(10**9), pool)
    assert pricer.calculate_amount_out(needed, pool).value >= 10**9
    assert pricer.calculate_amount_out(weth(needed.value - 1), pool).value < 10**9
    # 1000 WETH is fewer tokens than 2 000 000 USDC.
    assert pricer.get_minimum_liquidity(pool) == weth(10**21)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda e: e.calculate_spot_price(PoolData("0xq", "nope", WETH, USDC)),
         "no pricer for exchange type nope"),
        (lambda e: e.calculate_spot_price(PoolData("0xq", "uniswap_v2", WETH, USDC)),
         "pool 0xq lacks reserve0"),
        (lambda e: e.pricer("uniswap_v3").validate_pool_data(PoolData("0xq", "uniswap_v3", WETH, USDC)),
         "pool 0xq lacks sqrtPriceX96"),
        (lambda e: e.pricer("uniswap_v2").calculate_amount_out(weth(1), PoolData("0xq", "uniswap_v2", WETH, WETH)),
         "both tokens of pool 0xq have the symbol WETH"),
    ],
)
def test_pricing_errors_carry_the_library_message(call, message):
    with pytest.raises(arbmath.Error) as raised:
        call(ExchangePricingEngine())
    assert str(raised.value) == message
    assert ExchangePricingEngine().pricer("nope") is None


class Estimator(arbmath.GasEstimator):
    def __init__(self, swap_gas=150000, flash_gas=50000, price=UniversalDecimal(30, 9, "GWEI")):
        super().__init__()
        self.swap_gas, self.flash_gas, self.price, self.asked = swap_gas, flash_gas, price, []

    def estimate_flash_swap_gas(self, route):
        return self.flash_gas

    def estimate_swap_gas(self, exchange, pool_data):
        self.asked.append((exchange, pool_data))
        return self.swap_gas

    def get_current_gas_price(self):
        if isinstance(self.price, Exception):
            raise self.price
        return self.price


def test_estimator_sees_the_callers_pools_and_the_record_round_trips():
    first, second = v2_pool("0x1"), v2_pool("0x2")
    estimator = Estimator()
    calculator = ArbitrageCalculator(estimator)
    del estimator
    gc.collect()  # the calculator keeps its Python estimator alive
    record = calculator.calculate_arbitrage_opportunity([first, second], weth(10**18), WETH, WETH)
    asked = calculator.estimator.asked
    assert [exchange for exchange, _ in asked] == ["uniswap_v3", "uniswap_v3"]
    assert asked[0][1] is first and asked[1][1] is second
    assert record.pools == ["0x1", "0x2"] and record.amount_in == 10**18
    # Two swaps and a flash swap at 30 GWEI, in wei.
    assert record.gas_estimate == (2 * 150000 + 50000) * 30 * 10**9
    assert arbmath.ArbitrageOpportunity.from_json(record.to_json()) == record
    assert arbmath.ArbitrageOpportunity.from_dict(record.to_dict()) == record
    assert pickle.loads(pickle.dumps(record)) == record
    # An estimator given to one call answers in place of the calculator's own.
    other = Estimator(swap_gas=1, flash_gas=0)
    record = calculator.calculate_arbitrage_opportunity([first, second], weth(10**18), WETH, WETH, other)
    assert record.gas_estimate == 2 * 30 * 10**9
    route = calculator.calculate_execution_route([first, second], weth(10**18), WETH)
    assert [step.pool for step in route] == [first, second] and route[0].pool is first
    # 500, and per step 200 plus 300 on "uniswap_v3", 400 on "curve".
    assert ArbitrageCalculator.estimate_execution_time(route) == 500 + 2 * (200 + 300)
    curve = arbmath.ExchangeStep("curve", first, WETH, USDC, weth(1), usdc(1), UniversalDecimal(0, 4, "PERCENT"))
    assert ArbitrageCalculator.estimate_execution_time([curve, *route]) == 500 + (200 + 400) + 2 * (200 + 300)


@pytest.mark.parametrize(
    "estimator, message",
    [
        (None, "error calculating execution route: error estimating gas for pool 0xp: no gas estimator"),
        (arbmath.GasEstimator(), "error calculating execution route: error estimating gas for pool 0xp: "
                                 "the gas estimator does not define estimate_swap_gas"),
        (Estimator(price=arbmath.Error("price unknown")),
         "error calculating gas cost: error getting gas price: price unknown"),
    ],
)
def test_estimator_failures_are_library_errors(estimator, message):
    with pytest.raises(arbmath.Error) as raised:
        ArbitrageCalculator(estimator).calculate_arbitrage_opportunity([v2_pool()], weth(10**18), WETH, USDC)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "estimator, message",
    [
        (Estimator(price="30 gwei"), "get_current_gas_price must return a UniversalDecimal, got '30 gwei'"),
        (Estimator(swap_gas=-1), "estimate_swap_gas must return an int from 0 to 2**64 - 1, got -1"),
    ],
)
def test_estimator_answers_of_another_type_are_readable_type_errors(estimator, message):
    with pytest.raises(TypeError) as raised:
        ArbitrageCalculator(estimator).calculate_arbitrage_opportunity([v2_pool()], weth(10**18), WETH, USDC)
    assert str(raised.value) == message


def test_other_exceptions_of_the_estimator_propagate_unchanged():
    estimator = Estimator(price=KeyError("no feed"))
    calculator = ArbitrageCalculator(estimator)
    with pytest.raises(KeyError, match="no feed"):
        calculator.calculate_arbitrage_opportunity([v2_pool()], weth(10**18), WETH, USDC)
    with pytest.raises(KeyError, match="no feed"):
        calculator.assess_gas_price_risk()
    # Nothing is left over for the next call.
    estimator.price = UniversalDecimal(30, 9, "GWEI")
    assert calculator.calculate_arbitrage_opportunity([v2_pool()], weth(10**18), WETH, USDC).pools == ["0xp"]
    assert calculator.assess_gas_price_risk() == "low"


def test_sort_orders_the_callers_list_in_place_as_the_tool_does(tool):
    def record(k, net):
        quantities = dict(RECORD["quantities"], net_profit={"value": str(net), "decimals": 18, "symbol": "ETH"})
        return arbmath.ArbitrageOpportunity.from_dict(dict(RECORD, id=f"r{k}", net_profit=str(net), quantities=quantities))

    records = [record(k, net) for k, net in enumerate([5, -3, 10**30, 0, 7])]
    mixed = [records[0], None, records[1], records[2], records[3], None, records[4]]
    objects = {id(r) for r in mixed}
    answer = tool.call("SortOpportunitiesByProfitability", opportunities=[r and r.to_dict() for r in mixed])
    ranked = answer["result"]
    ArbitrageCalculator().sort_opportunities_by_profitability(mixed)
    assert [r and r.id for r in mixed] == [r and r["id"] for r in ranked] == ["r2", "r4", "r0", "r3", "r1", None, None]
    assert {id(r) for r in mixed} == objects
