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
