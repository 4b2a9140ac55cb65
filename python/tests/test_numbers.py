"""Integers, amounts and wide floats across the boundary."""

import math
import pickle
from decimal import Decimal
from fractions import Fraction

import pytest
from hypothesis import given
from hypothesis import strategies as st

import arbmath
from arbmath import UniversalDecimal, WideFloat


@given(st.integers(min_value=-(2**600), max_value=2**600))
def test_integers_of_any_size_cross_unchanged(n):
    # WideFloat(int) is exact, and int() of it truncates nothing for an integer.
    assert int(WideFloat(n)) == n
    amount = UniversalDecimal(n % 10**60, 18, "ETH")
    assert amount.value == n % 10**60


@pytest.mark.parametrize(
    "value, message",
    [
        (2**256, f"value {2**256} overflows 256 bits"),
        (-1, "negative value -1 does not fit an unsigned 256-bit integer"),
        (-(2**200), f"negative value {-(2**200)} does not fit an unsigned 256-bit integer"),
    ],
)
def test_unsigned_256_bit_arguments_out_of_range(value, message):
    with pytest.raises(arbmath.Error) as raised:
        arbmath.pools.constant_product.get_amount_out(value, 1, 1, 0)
    assert str(raised.value) == message


@pytest.mark.parametrize("value", [2**255, -(2**255) - 1, 2**300])
def test_signed_256_bit_arguments_out_of_range(value):
    with pytest.raises(arbmath.Error) as raised:
        arbmath.pools.TickLiquidity(0, value)
    assert str(raised.value) == f"integer out of int256 range: {value}"


@pytest.mark.parametrize("value", [2**255 - 1, -(2**255), -1, 0])
def test_signed_256_bit_values_at_the_edges_cross_unchanged(value):
    assert arbmath.pools.TickLiquidity(0, value).liquidity_net == value


def test_universal_decimal_value_semantics():
    eth = UniversalDecimal(1500000000000000000, 18, "ETH")
    assert repr(eth) == "UniversalDecimal(1500000000000000000, 18, 'ETH')"
    assert eval(repr(eth), {"UniversalDecimal": UniversalDecimal}) == eth
    assert eth.to_decimal() == Decimal("1.5")
    assert UniversalDecimal.from_decimal(Decimal("1.500"), 18, "ETH") == eth
    assert UniversalDecimal.from_decimal(7, 6, "USDC") == UniversalDecimal(7000000, 6, "USDC")
    # Equality and hashing are exact; ordering rescales to the left operand's decimals.
    same_quantity = UniversalDecimal(15, 1, "ETH")
    assert eth != same_quantity and hash(eth) != hash(same_quantity)
    assert len({eth, UniversalDecimal(1500000000000000000, 18, "ETH")}) == 1
    assert not same_quantity < eth and not same_quantity > eth and same_quantity <= eth
    assert eth + eth == UniversalDecimal(3 * 10**18, 18, "ETH")
    assert eth - eth == UniversalDecimal(0, 18, "ETH")
    assert eth * UniversalDecimal(2 * 10**18, 18, "X") == UniversalDecimal(3 * 10**18, 18, "ETH")
    assert pickle.loads(pickle.dumps(eth)) == eth


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: UniversalDecimal(1, 19, "ETH"), "decimal places cannot exceed 18, got 19 for token ETH"),
        (lambda: UniversalDecimal(1, 18, ""), "symbol cannot be empty"),
        (
            lambda: UniversalDecimal(10**60 + 1, 18, "ETH"),
            f"value {10**60 + 1} exceeds maximum safe value for token ETH",
        ),
        (
            lambda: UniversalDecimal(1, 18, "A") + UniversalDecimal(1, 6, "B"),
            "cannot add tokens with different decimals: A(18) + B(6)",
        ),
        (
            lambda: UniversalDecimal.from_decimal(Decimal("0.1234567"), 6, "USDC"),
            "decimal part 1234567 has 7 digits, but token USDC only supports 6 decimals",
        ),
    ],
)
def test_universal_decimal_errors(make, message):
    with pytest.raises(arbmath.Error) as raised:
        make()
    assert str(raised.value) == message


def test_decimal_converter_names():
    converter = arbmath.DecimalConverter()
    amount = converter.from_string("1.5", 18, "ETH")
    assert amount.value == 15 * 10**17
    assert converter.to_human_readable(converter.from_string("0.05", 6, "USDC")) == "0.05"
    assert converter.convert_to(amount, 6, "ETH6") == UniversalDecimal(1500000, 6, "ETH6")
    assert converter.compare(amount, amount) == 0
    assert converter.calculate_percentage(amount, converter.add(amount, amount)).value == 500000


@given(st.floats(allow_nan=False, allow_infinity=False))
def test_wide_float_of_a_float_is_exact(x):
    w = WideFloat(x)
    assert w.precision == 53
    assert float(w) == x and w.to_fraction() == Fraction(x)
    assert WideFloat.from_hex(w.hex(), 53) == w
    assert hash(w) == hash(x)


def test_wide_float_precision_rules_and_conversions():
    big = WideFloat(2**100 + 1)
    assert big.precision == 101
    # 2**100 + 1.5 needs 102 bits: the tie goes to the even neighbour at 101 bits.
    assert (big + WideFloat(0.5)).to_fraction() == 2**100 + 2
    third = WideFloat(1) / WideFloat(3)
    assert third.precision == 64 and third.to_fraction() != Fraction(1, 3)
    assert abs(third.to_fraction() - Fraction(1, 3)) < Fraction(1, 2**65)
    assert WideFloat.from_int(2**70 + 1, 64).to_fraction() == 2**70
    price = arbmath.sqrt_price_x96_to_price_cached(2 * arbmath.get_cached_q96())
    assert price.to_fraction() == 4 and price.exponent == 3
    assert arbmath.price_to_sqrt_price_x96_cached(price) == 2 * 2**96
    nan = WideFloat(math.nan)
    assert nan.is_nan() and nan != nan and math.isnan(float(nan))
    with pytest.raises(ValueError):
        nan.to_fraction()
    with pytest.raises(arbmath.Error, match="^square-root price overflows 256 bits$"):
        arbmath.price_to_sqrt_price_x96_optimized(WideFloat(2**330))
    assert pickle.loads(pickle.dumps(third)) == third
    assert repr(third) == f"WideFloat.from_hex('{third.hex()}', 64)"
