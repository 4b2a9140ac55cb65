"""The bindings give the command-line tool's answers, results and error messages alike."""

from fractions import Fraction

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import arbmath
from arbmath import pools

# Mostly valid inputs, with zeros, negatives and values beyond 256 bits mixed in so that the
# error paths are compared too.
amounts = st.one_of(
    st.integers(min_value=1, max_value=10**30),
    st.integers(min_value=-(2**300), max_value=2**300),
    st.sampled_from([0, -1, 2**112 - 1, 2**112, 2**256 - 1, 2**256]),
)
# The pool models take 256-bit integers; conversion errors are tested on their own.
uint256s = st.one_of(
    st.integers(min_value=0, max_value=10**30),
    st.integers(min_value=0, max_value=2**256 - 1),
    st.sampled_from([0, 1, 2**112 - 1, 2**112, 2**256 - 1]),
)
fees = st.integers(min_value=0, max_value=12000)
agreement = settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])


def outcome(call, *args):
    try:
        return ("ok", call(*args))
    except arbmath.Error as error:
        return ("error", str(error))


def tool_outcome(answer, convert=int):
    if answer["ok"]:
        return ("ok", convert(answer["result"]))
    return ("error", answer["error"])


@agreement
@given(amount_in=amounts, reserve_in=amounts, reserve_out=amounts, fee=fees)
def test_pool_calculators(tool, amount_in, reserve_in, reserve_out, fee):
    args = dict(amountIn=str(amount_in), reserveIn=str(reserve_in), reserveOut=str(reserve_out), fee=fee)
    for name, calculator in [
        ("UniswapV2Math", arbmath.UniswapV2Math()),
        ("BalancerMath", arbmath.BalancerMath()),
        ("ConstantSumMath", arbmath.ConstantSumMath()),
    ]:
        expected = tool_outcome(tool.call(f"{name}.CalculateAmountOut", **args))
        got = outcome(calculator.calculate_amount_out, amount_in, reserve_in, reserve_out, fee)
        assert got == expected, name
    curve = tool.call(
        "CurveMath.CalculateAmountOut",
        amountIn=str(amount_in), balance0=str(reserve_in), balance1=str(reserve_out), fee=fee,
    )
    assert outcome(arbmath.CurveMath().calculate_amount_out, amount_in, reserve_in, reserve_out, fee) == tool_outcome(curve)


@agreement
@given(amount_in=amounts, sqrt_price=amounts, liquidity=amounts, fee=st.integers(0, 1_100_000))
def test_concentrated_calculators(tool, amount_in, sqrt_price, liquidity, fee):
    for name, calculator in [("UniswapV3Math", arbmath.UniswapV3Math()), ("KyberMath", arbmath.KyberMath())]:
        args = dict(amountIn=str(amount_in), sqrtPriceX96=str(sqrt_price), liquidity=str(liquidity))
        expected = tool_outcome(tool.call(f"{name}.CalculateAmountOut", fee=fee, **args))
        assert outcome(calculator.calculate_amount_out, amount_in, sqrt_price, liquidity, fee) == expected
        expected = tool_outcome(tool.call(f"{name}.CalculatePriceImpact", **args), float)
        assert outcome(calculator.calculate_price_impact, amount_in, sqrt_price, liquidity) == expected


@agreement
@given(amount_in=uint256s, reserve_in=uint256s, reserve_out=uint256s, fee=st.integers(0, 10_100))
def test_constant_product_model(tool, amount_in, reserve_in, reserve_out, fee):
    args = dict(reserveIn=str(reserve_in), reserveOut=str(reserve_out), feeBps=fee)
    expected = tool_outcome(tool.call("ConstantProduct.GetAmountOut", amountIn=str(amount_in), **args))
    got = outcome(pools.constant_product.get_amount_out, amount_in, reserve_in, reserve_out, fee)
    assert got == expected
    expected = tool_outcome(tool.call("ConstantProduct.GetAmountIn", amountOut=str(amount_in), **args))
    got = outcome(pools.constant_product.get_amount_in, amount_in, reserve_in, reserve_out, fee)
    assert got == expected


@agreement
@given(
    balances=st.lists(st.integers(0, 10**30), min_size=2, max_size=4),
    decimals=st.sampled_from([6, 18]),
    amp=st.integers(1, 10**6),
    fee=st.integers(0, 10**8),
    dx=st.integers(1, 10**30),
    variant=st.sampled_from(["precise", "legacy"]),
)
def test_stable_swap_model(tool, balances, decimals, amp, fee, dx, variant):
    rates = [10 ** (36 - decimals)] * len(balances)
    state = dict(
        balances=[str(b) for b in balances], rates=[str(r) for r in rates], amp=str(amp), fee=str(fee), variant=variant
    )
    pool = pools.StableSwapPool(balances, rates, amp, fee, pools.StableSwapVariant.__members__[variant.upper()])
    expected = tool_outcome(tool.call("StableSwap.GetDy", pool=state, i=0, j=1, dx=str(dx)))
    assert outcome(pool.get_dy, 0, 1, dx) == expected
    answer = tool.call("StableSwap.GetMarginalPrice", pool=state, i=1, j=0)
    expected = tool_outcome(answer, lambda r: Fraction(int(r["numerator"]), int(r["denominator"])))
    assert outcome(pool.get_marginal_price, 1, 0) == expected


@agreement
@given(sqrt_price=st.integers(0, 2**256 - 1))
def test_q96_conversions(tool, sqrt_price):
    answer = tool.call("SqrtPriceX96ToPriceCached", sqrtPriceX96=str(sqrt_price))["result"]
    price = arbmath.sqrt_price_x96_to_price_cached(sqrt_price)
    assert (price.precision, price.hex(), price.text10()) == (answer["prec"], answer["hex"], answer["text10"])
    answer = tool.call("PriceToSqrtPriceX96Cached", price={"prec": price.precision, "hex": price.hex()})
    assert arbmath.price_to_sqrt_price_x96_cached(price) == int(answer["result"])


# Prices around the valid range of the tick functions, so that both ends and the errors beyond
# them are compared.
sqrt_prices = st.one_of(
    st.integers(min_value=pools.MIN_SQRT_RATIO, max_value=pools.MAX_SQRT_RATIO - 1),
    st.integers(min_value=0, max_value=2**256 - 1),
    st.sampled_from([0, pools.MIN_SQRT_RATIO - 1, pools.MIN_SQRT_RATIO, pools.MAX_SQRT_RATIO - 1, pools.MAX_SQRT_RATIO]),
)


@agreement
@given(tick=st.integers(pools.MIN_TICK - 3, pools.MAX_TICK + 3), sqrt_price=sqrt_prices)
def test_tick_math(tool, tick, sqrt_price):
    expected = tool_outcome(tool.call("TickMath.GetSqrtRatioAtTick", tick=tick))
    assert outcome(pools.get_sqrt_ratio_at_tick, tick) == expected
    expected = tool_outcome(tool.call("TickMath.GetTickAtSqrtRatio", sqrtPriceX96=str(sqrt_price)))
    assert outcome(pools.get_tick_at_sqrt_ratio, sqrt_price) == expected


def swap_step_fields(result):
    return tuple(int(result[key]) for key in ("sqrtPriceNextX96", "amountIn", "amountOut", "feeAmount"))


def compute_swap_step(*args):
    step = pools.compute_swap_step(*args)
    return (step.sqrt_price_next_x96, step.amount_in, step.amount_out, step.fee_amount)


@agreement
@given(
    price_a=st.one_of(st.integers(2**64, 2**110), st.integers(0, 2**161)),
    price_b=st.one_of(st.integers(2**64, 2**110), st.integers(0, 2**161)),
    liquidity=st.one_of(st.integers(1, 10**24), st.integers(0, 2**129)),
    amount=st.one_of(st.integers(-(10**24), 10**24), st.integers(-(2**255), 2**255 - 1)),
    flag=st.booleans(),
    fee=st.integers(0, 1_000_001),
)
def test_sqrt_price_math_and_swap_step(tool, price_a, price_b, liquidity, amount, flag, fee):
    # (op, function, argument names, values): the flag is zeroForOne or roundUp.
    size = abs(amount)
    calls = [
        ("SqrtPriceMath.GetNextSqrtPriceFromInput", pools.get_next_sqrt_price_from_input,
         ("sqrtPriceX96", "liquidity", "amountIn", "zeroForOne"), (price_a, liquidity, size, flag)),
        ("SqrtPriceMath.GetNextSqrtPriceFromOutput", pools.get_next_sqrt_price_from_output,
         ("sqrtPriceX96", "liquidity", "amountOut", "zeroForOne"), (price_a, liquidity, size, flag)),
        ("SqrtPriceMath.GetAmount0Delta", pools.get_amount0_delta,
         ("sqrtRatioAX96", "sqrtRatioBX96", "liquidity", "roundUp"), (price_a, price_b, liquidity, flag)),
        ("SqrtPriceMath.GetAmount1Delta", pools.get_amount1_delta,
         ("sqrtRatioAX96", "sqrtRatioBX96", "liquidity", "roundUp"), (price_a, price_b, liquidity, flag)),
    ]
    for op, function, names, values in calls:
        args = {name: value if isinstance(value, bool) else str(value) for name, value in zip(names, values)}
        assert outcome(function, *values) == tool_outcome(tool.call(op, **args)), op
    answer = tool.call(
        "SwapMath.ComputeSwapStep",
        sqrtPriceCurrentX96=str(price_a), sqrtPriceTargetX96=str(price_b), liquidity=str(liquidity),
        amountRemaining=str(amount), feePips=fee,
    )
    got = outcome(compute_swap_step, price_a, price_b, liquidity, amount, fee)
    assert got == tool_outcome(answer, swap_step_fields)


class FigureEstimator(arbmath.GasEstimator):
    """Fixed gas figures: one swap figure for every pool or one per pool, None for a figure it
    cannot tell, as the tool's estimator argument describes them."""

    def __init__(self, path, price, swap_gas, flash_gas):
        super().__init__()
        self.path, self.price, self.swap_gas, self.flash_gas = path, price, swap_gas, flash_gas

    def estimate_flash_swap_gas(self, route):
        if self.flash_gas is None:
            raise arbmath.Error("no flash-swap gas figure")
        return self.flash_gas

    def estimate_swap_gas(self, exchange, pool_data):
        index = next(k for k, pool in enumerate(self.path) if pool is pool_data)
        figure = self.swap_gas[0 if len(self.swap_gas) == 1 else index]
        if figure is None:
            raise arbmath.Error("no swap gas figure")
        return figure

    def get_current_gas_price(self):
        if self.price is None:
            raise arbmath.Error("no gas price")
        return self.price


TOKENS = [("0xa", "WETH", 18), ("0xb", "USDC", 6), ("0xc", "DAI", 18), ("0xd", "WBTC", 8)]
TIMES = {"detected_at", "expires_at", "timestamp"}
gas_figures = st.integers(0, 10**6) | st.integers(0, 2**64 - 1) | st.integers(0, 10**6) | st.none()


def token_json(token):
    return dict(zip(("address", "symbol", "decimals"), token))


def amount_json(amount):
    return {"value": str(amount.value), "decimals": amount.decimals, "symbol": amount.symbol}


def timeless(record):
    return {key: value for key, value in record.items() if key not in TIMES}


@st.composite
def evaluations(draw):
    """A path of pools (mostly a chain of tokens from the input token on), an input, the tokens
    at both ends and the gas figures."""
    hops = draw(st.integers(1, 3))
    chain = draw(st.lists(st.sampled_from(TOKENS), min_size=hops + 1, max_size=hops + 1))
    pools_ = []
    for k in range(hops):
        pair = [chain[k], chain[k + 1]] if draw(st.integers(0, 9)) else draw(st.permutations(TOKENS))[:2]
        if draw(st.booleans()):
            pair.reverse()
        exchange = draw(st.sampled_from(["uniswap_v3", "uniswap_v2", "camelot", "curve", "x"]))
        pools_.append((f"0x{k + 1:040x}", exchange, *pair))
    input_token, output_token = chain[0], draw(st.sampled_from([chain[-1], chain[0]]))
    decimals = draw(st.sampled_from([input_token[2], 6, 18]))
    amount = arbmath.UniversalDecimal(draw(st.integers(-(10**20), 10**30)), decimals, input_token[1])
    price = draw(
        st.builds(arbmath.UniversalDecimal, st.integers(0, 10**12), st.sampled_from([0, 9, 18]), st.just("GWEI"))
        | st.none()
    )
    swap_gas = draw(st.lists(gas_figures, min_size=hops, max_size=hops) | st.lists(gas_figures, min_size=1, max_size=1))
    flash_gas = draw(gas_figures)
    per_call = draw(st.booleans())
    return pools_, amount, input_token, output_token, price, swap_gas, flash_gas, per_call


@agreement
@given(case=evaluations())
def test_arbitrage_calculator(tool, case):
    pools_, amount, input_token, output_token, price, swap_gas, flash_gas, per_call = case
    path = [arbmath.PoolData(a, e, arbmath.TokenInfo(*t0), arbmath.TokenInfo(*t1)) for a, e, t0, t1 in pools_]
    estimator = FigureEstimator(path, price, swap_gas, flash_gas)
    calculator = arbmath.ArbitrageCalculator(None if per_call else estimator)
    got = outcome(
        lambda: calculator.calculate_arbitrage_opportunity(
            path, amount, arbmath.TokenInfo(*input_token), arbmath.TokenInfo(*output_token),
            estimator if per_call else None,
        ).to_dict()
    )
    estimator_json = {"swapGas": [None if g is None else str(g) for g in swap_gas]}
    if price is not None:
        estimator_json["price"] = amount_json(price)
    if flash_gas is not None:
        estimator_json["flashGas"] = str(flash_gas)
    answer = tool.call(
        "CalculateArbitrageOpportunity",
        path=[{"address": a, "exchangeType": e, "token0": token_json(t0), "token1": token_json(t1)} for a, e, t0, t1 in pools_],
        inputAmount=amount_json(amount), inputToken=token_json(input_token), outputToken=token_json(output_token),
        estimator=estimator_json,
    )
    expected = tool_outcome(answer, lambda record: record)
    if got[0] == "ok" and expected[0] == "ok":
        got, expected = ("ok", timeless(got[1])), ("ok", timeless(expected[1]))
    assert got == expected
    if answer["ok"]:
        # The gates on the record agree with the tool's.
        record = arbmath.ArbitrageOpportunity.from_dict(answer["result"])
        gates = [
            ("IsOpportunityProfitable", calculator.is_opportunity_profitable),
            ("checkProfitThreshold", calculator.check_profit_threshold),
            ("checkPriceImpactThreshold", calculator.check_price_impact_threshold),
            ("checkRiskLevel", arbmath.ArbitrageCalculator.check_risk_level),
            ("checkConfidenceThreshold", arbmath.ArbitrageCalculator.check_confidence_threshold),
        ]
        for op, gate in gates:
            assert gate(record) == tool.call(op, record=answer["result"])["result"], op
