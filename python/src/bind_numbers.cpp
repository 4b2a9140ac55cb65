// Wide floats, token amounts and their converter, and the Q96 square-root price conversions.
#include <fmt/format.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/uint256.hpp"
#include "internal/platform/wide_float.hpp"
#include "pkg/math/cached_functions.hpp"
#include "pkg/math/decimal_handler.hpp"
#include "python/src/bindings.hpp"
#include "python/src/convert.hpp"
#include "tools/arbmath/input_limits.hpp"

namespace arbmath::python {
namespace {

using math::DecimalConverter;
using math::UniversalDecimal;
using platform::WideFloat;

// The tool's bounds on a wide float hold here too, so that no value asks MPFR or GMP for more
// than a few KiB (GMP aborts the process when an allocation fails): a precision of at most
// kMaxWidePrecision bits, and a binary exponent within kMaxWideExponent wherever a value is
// made or becomes an integer. Arithmetic may go beyond the exponent; such a value stays a float.
mpfr_prec_t CheckedPrecision(long precision) {
  // The comparison is made on the caller's long, before it becomes an mpfr_prec_t. Both ends of
  // the range are allowed.
  if (precision < MPFR_PREC_MIN || precision > cli::kMaxWidePrecision) {
    throw LibraryError(fmt::format("precision: expected a number from {} to {}", MPFR_PREC_MIN,
                                   cli::kMaxWidePrecision));
  }
  return precision;
}

// Hands its argument back by reference so that a check can wrap a value inside a larger
// expression; the reference lives no longer than x. Zero, NaN and the infinities have no exponent
// and pass, so a caller that needs a finite number must test for that itself.
const WideFloat& CheckedExponent(const WideFloat& x) {
  if (const auto e = x.Exponent(); e && std::labs(*e) > cli::kMaxWideExponent) {
    throw LibraryError(
        fmt::format("binary exponent {} beyond {} in magnitude", *e, cli::kMaxWideExponent));
  }
  return x;
}

// An int is at most kMaxIntegerBits long (convert.hpp), which bounds its exponent.
static_assert(kMaxIntegerBits <= static_cast<std::size_t>(cli::kMaxWideExponent));

// The precision is checked before MPFR is asked for a mantissa of that size. The exponent needs no
// check here, because the length of the int already limits it.
WideFloat WideFloatFromIntAtPrecision(const BigInt& value, long precision) {
  return WideFloat::FromIntAtPrecision(value, CheckedPrecision(precision));
}

// The exponent is checked first because an integer near 2^e takes about e bits of memory, however
// short the mantissa is.
BigInt WideFloatToInt(const WideFloat& x) {
  return CheckedExponent(x).ToBigInt();
}

// Python's hash of the rational m * 2^e: (|m| mod P) * 2^e mod P with the sign, where
// P = 2^61 - 1 (sys.hash_info.modulus) and 2^61 = 1 mod P, so 2^e = 2^(e mod 61) for any e;
// -1 is -2. It equals the hash of the equal int, float or Fraction, and needs no integer of the
// value's size.
py::ssize_t RationalHash(const WideFloat& x) {
  // The modulus must stay equal to the one Python uses on 64-bit builds, or equal numbers of
  // different types would land in different dict slots.
  constexpr std::uint64_t kModulus = (std::uint64_t{1} << 61) - 1;
  BigInt mantissa;
  // Splits x exactly into an integer of the full precision and a power of two: 1.5 at 53 bits
  // gives 3 * 2^51 and exponent -52. The caller must have ruled out NaN and the infinities, which
  // have no such form.
  const long exponent = mpfr_get_z_2exp(mantissa.get_mpz_t(), x.get());
  const BigInt magnitude = abs(mantissa);
  // The remainder is taken of the magnitude and the sign is put back at the end, as Python does; a
  // floor remainder of a negative mantissa would give a different number.
  std::uint64_t residue = mpz_fdiv_ui(magnitude.get_mpz_t(), kModulus);
  // Doubling a residue below 2^61 fits 64 bits; one subtraction reduces it again.
  for (long k = ((exponent % 61) + 61) % 61; k > 0; --k) {
    // C++'s % keeps the sign of the exponent, so the loop count adds 61 and reduces again to land
    // in 0 to 60. For 1.5 the exponent -52 becomes 9 doublings: eight take 3 * 2^51 to 2^60 +
    // 2^59, and the ninth gives 2^61 + 2^60, which reduces to 2^60 + 1, Python's hash(1.5).
    residue <<= 1;
    if (residue >= kModulus) residue -= kModulus;
  }
  const auto reduced = static_cast<py::ssize_t>(residue);
  const py::ssize_t hash = mantissa < 0 ? -reduced : reduced;
  // CPython reserves -1 as the error return of a hash function, so no value may hash to it.
  return hash == -1 ? -2 : hash;
}

py::object ToFraction(const WideFloat& x) {
  // NaN and the infinities have no ratio of integers. They are refused before the exponent check,
  // which would let them through.
  if (x.IsNaN() || !mpfr_number_p(x.get())) {
    throw py::value_error("cannot convert " + x.HexText() + " to a fraction");
  }
  // Must come before the power of two is built below, since that integer has as many bits as the
  // exponent asks for.
  CheckedExponent(x);
  const py::object fraction = py::module_::import("fractions").attr("Fraction");
  // Zero has to leave early: for it mpfr_get_z_2exp returns the smallest exponent MPFR allows, and
  // the shift below would then ask for an enormous integer.
  if (x.Sign() == 0) return fraction(0);
  BigInt mantissa;
  const long exponent = mpfr_get_z_2exp(mantissa.get_mpz_t(), x.get());
  BigInt power = 1;
  // Makes 2^|exponent|, which serves as a factor or as the denominator depending on the exponent's
  // sign. 2.5 at 53 bits is 5 * 2^50 with exponent -51, so the fraction is built from 5 * 2^50 and
  // 2^51, and Fraction reduces it to 5/2.
  mpz_mul_2exp(power.get_mpz_t(), power.get_mpz_t(), static_cast<mp_bitcnt_t>(std::labs(exponent)));
  if (exponent >= 0) return fraction(BigIntToPython(mantissa * power));
  return fraction(BigIntToPython(mantissa), BigIntToPython(power));
}

// The precision is written next to the digits because the hexadecimal text alone does not tell how
// many mantissa bits the value carries.
std::string WideFloatRepr(const WideFloat& x) {
  return "WideFloat.from_hex('" + x.HexText() + "', " + std::to_string(x.Precision()) + ")";
}

// Used by from_hex and by unpickling, so both apply the same limits. The precision is checked
// before parsing, as it sets the size of the result; the exponent can only be checked once the
// text has been read.
WideFloat WideFloatFromHex(const std::string& text, long precision) {
  std::optional<WideFloat> x = WideFloat::FromHexText(text, CheckedPrecision(precision));
  if (!x) throw LibraryError("invalid hexadecimal float text: " + text);
  CheckedExponent(*x);
  return *std::move(x);
}

// The int constructor is registered before the float one, and pybind11 tries overloads in that
// order. The <= and >= operators call mpfr_lessequal_p, which is false when an operand is NaN;
// negating the opposite less-than would turn a false result for NaN into true.
void BindWideFloat(py::module_& m) {
  py::class_<WideFloat>(m, "WideFloat", R"doc(
A binary float whose mantissa precision (bits) belongs to the value; every rounding is to
nearest, ties to even. WideFloat(int) is exact at max(64, bit length); WideFloat(float) is
exact at 53 bits. Arithmetic makes a fresh value at the larger precision of its operands.)doc")
      .def(py::init([](const BigInt& n) { return WideFloat::FromInt(n); }), py::arg("value"))
      .def(py::init(&WideFloat::FromDouble), py::arg("value"))
      .def_static("from_int", &WideFloatFromIntAtPrecision, py::arg("value"), py::arg("precision"),
                  "The integer rounded to nearest at `precision` bits (1 to 65536).")
      .def_static("from_hex", &WideFloatFromHex, py::arg("text"), py::arg("precision"),
                  "Reads the text that hex() writes, rounded to nearest at `precision` bits (1 to "
                  "65536); its binary exponent within 65536 in magnitude.")
      .def_property_readonly("precision", &WideFloat::Precision, "Mantissa bits.")
      .def_property_readonly("sign", &WideFloat::Sign, "-1, 0 or +1 (0 for NaN).")
      .def_property_readonly("exponent", &WideFloat::Exponent,
                             "e with 2**(e-1) <= |x| < 2**e; None for zero, NaN and infinities.")
      .def("is_nan", &WideFloat::IsNaN)
      .def("hex", &WideFloat::HexText, "The exact value as hexadecimal float text.")
      .def("text10", &WideFloat::Text10, "10 significant digits, like printf's %.10g.")
      .def("to_fraction", &ToFraction, "The exact value as a fractions.Fraction.")
      .def("sqrt", &WideFloat::Sqrt, "The square root at this value's precision.")
      .def("__float__", &WideFloat::ToDouble)
      .def("__int__", &WideFloatToInt)
      .def("__str__", &WideFloat::Text10)
      .def("__repr__", &WideFloatRepr)
      .def("__hash__",
           [](const WideFloat& x) {
             // Equal to the hash of the equal int, float or Fraction.
             if (x.IsNaN() || !mpfr_number_p(x.get())) return py::hash(py::float_(x.ToDouble()));
             // Covers both signed zeros, which compare equal and so need one hash, the same as
             // that of Python's 0 and 0.0.
             if (x.Sign() == 0) return py::ssize_t{0};
             // Here x is finite and not zero, as RationalHash needs.
             return RationalHash(x);
           })
      .def("__truediv__", &WideFloat::Quo, py::is_operator())
      .def("__add__", &WideFloat::Add, py::is_operator())
      .def("__sub__", &WideFloat::Sub, py::is_operator())
      .def("__mul__", &WideFloat::Mul, py::is_operator())
      .def("__eq__", [](const WideFloat& a, const WideFloat& b) { return a == b; })
      .def("__lt__", [](const WideFloat& a, const WideFloat& b) { return a < b; })
      .def("__le__", [](const WideFloat& a,
                        const WideFloat& b) { return mpfr_lessequal_p(a.get(), b.get()); })
      .def("__gt__", [](const WideFloat& a, const WideFloat& b) { return b < a; })
      .def("__ge__", [](const WideFloat& a,
                        const WideFloat& b) { return mpfr_lessequal_p(b.get(), a.get()); })
      .def(py::pickle([](const WideFloat& x) { return py::make_tuple(x.HexText(), x.Precision()); },
                      [](const py::tuple& state) {
                        // The state is read in the order in which it was written, text and then
                        // precision, and goes through the checks of from_hex.
                        return WideFloatFromHex(state[0].cast<std::string>(),
                                                state[1].cast<long>());
                      }));
  // Lets an int or float stand where a WideFloat argument is expected, as in x + 1 or x == 2; this
  // is also why the hash has to agree with Python's numbers. It must follow the class
  // registration, because pybind11 looks up the target type at this call.
  py::implicitly_convertible<py::int_, WideFloat>();
  py::implicitly_convertible<py::float_, WideFloat>();
}

// Text read as a number is held to the tool's bound on a text argument.
std::string_view BoundedText(std::string_view text) {
  // The limit counts bytes, not characters, and a text of exactly that length passes. The view
  // returned still points into the caller's storage.
  if (text.size() > cli::kMaxTextBytes) {
    throw LibraryError(fmt::format("text longer than {} bytes", cli::kMaxTextBytes));
  }
  return text;
}

// Decimal text of `value` that FromString reads as whole tokens and a fraction: always with a
// point, no exponent and no trailing zeros beyond the point. Its digits are counted first and
// held to the tool's bound on a text: 1e100000000 would be a hundred million of them.
std::string PointText(const py::handle& value) {
  // Decimal's constructor is exact whatever the context precision, and it keeps a huge power of
  // ten as a few digits and an exponent, so nothing long exists yet.
  const py::object decimal = py::module_::import("decimal").attr("Decimal")(value);
  // For an infinity or NaN the exponent in as_tuple is a letter, not a number, so the cast below
  // would fail; only finite values are counted.
  if (decimal.attr("is_finite")().cast<bool>()) {
    const py::object parts = decimal.attr("as_tuple")();
    const auto digits = static_cast<long long>(py::len(parts.attr("digits")));
    const auto exponent = parts.attr("exponent").cast<long long>();
    // Counts the digits before the point, at least one for the leading zero. 12.5 has digits 125
    // and exponent -1, giving 2 whole and 1 fraction digit; 0.001 has one digit and exponent -3,
    // giving 1 and 3.
    const long long whole = std::max(digits + exponent, 1LL);
    const long long fraction = std::max(-exponent, 0LL);
    if (whole + fraction > static_cast<long long>(cli::kMaxTextBytes)) {
      throw LibraryError(fmt::format("value of more than {} digits", cli::kMaxTextBytes));
    }
  }
  // The "f" format writes every digit in plain notation, where str could give an exponent, as in
  // 1E+3.
  std::string text = py::str(py::module_::import("builtins").attr("format")(decimal, "f"));
  const std::size_t point = text.find('.');
  // The point must be added because FromString takes a bare number of 1000 or more as base units:
  // 1500 becomes 1500.0 and so means 1500 whole tokens.
  if (point == std::string::npos) return text + ".0";
  // This search always finds something, at the latest the point itself. 2.500 is cut to 2.5, while
  // in 3.00 it stops at the point and one zero is put back, giving 3.0.
  const std::size_t last = text.find_last_not_of('0');
  if (last == point) return text.substr(0, point) + ".0";
  return text.substr(0, last + 1);
}

std::string UniversalDecimalRepr(const UniversalDecimal& ud) {
  // Python's own repr quotes and escapes the symbol, so one that contains quotes or backslashes
  // still gives a valid literal.
  const py::str symbol = py::repr(py::str(ud.Symbol()));
  return "UniversalDecimal(" + platform::ToString(ud.Value()) + ", " +
         std::to_string(ud.Decimals()) + ", " + std::string(symbol) + ")";
}

void BindUniversalDecimal(py::module_& m) {
  // The lambdas below capture the converter by copy, since they outlive this function; a reference
  // would dangle once it returns.
  const DecimalConverter converter;
  py::class_<UniversalDecimal>(m, "UniversalDecimal", R"doc(
A token amount: an exact integer of base units, the token's decimal places (0 to 18) and its
symbol. Immutable. Equality and hashing are exact over (value, decimals, symbol); ordering is
the converter's comparison, which rescales the right operand to the left one's decimals.)doc")
      .def(py::init([](const BigInt& value, std::uint8_t decimals, std::string_view symbol) {
             return Take(math::NewUniversalDecimal(value, decimals, symbol));
           }),
           py::arg("value"), py::arg("decimals"), py::arg("symbol"))
      .def_static(
          "from_decimal",
          [converter](const py::object& value, std::uint8_t decimals, std::string_view symbol) {
            // The size of the number does not change its meaning here, unlike in
            // DecimalConverter.from_string: 5000 is 5000 whole tokens.
            return Take(converter.FromString(PointText(value), decimals, symbol));
          },
          py::arg("value"), py::arg("decimals"), py::arg("symbol"),
          "The amount of `value` whole tokens (a decimal.Decimal, int or decimal text) of at most "
          "4096 digits.")
      .def_property_readonly("value", &UniversalDecimal::Value, "Base units.")
      .def_property_readonly("decimals", &UniversalDecimal::Decimals)
      .def_property_readonly("symbol", &UniversalDecimal::Symbol)
      .def("is_zero", &UniversalDecimal::IsZero)
      .def("is_positive", &UniversalDecimal::IsPositive)
      .def("is_negative", &UniversalDecimal::IsNegative)
      .def(
          "to_decimal",
          [](const UniversalDecimal& ud) {
            // Scaling by an exponent in the text keeps every digit: 1500000 with 6 decimals reads
            // 1500000E-6, which is 1.500000. A division in Python would round to the context's
            // precision.
            const std::string text =
                platform::ToString(ud.Value()) + "E-" + std::to_string(ud.Decimals());
            return py::module_::import("decimal").attr("Decimal")(text);
          },
          "The exact amount in whole tokens as a decimal.Decimal.")
      .def("__str__", &UniversalDecimal::String)
      .def("__repr__", &UniversalDecimalRepr)
      .def("__eq__",
           [](const UniversalDecimal& a, const UniversalDecimal& b) {
             // Stricter than the ordering below: one token held with 6 decimals and one held with
             // 18 are unequal, even where they compare as the same amount. So a <= b and b <= a
             // together do not imply a == b.
             return a.Value() == b.Value() && a.Decimals() == b.Decimals() &&
                    a.Symbol() == b.Symbol();
           })
      .def("__hash__",
           [](const UniversalDecimal& ud) {
             // Built from the same three fields as equality; a field added to one must be added to
             // the other.
             return py::hash(py::make_tuple(ud.Value(), ud.Decimals(), ud.Symbol()));
           })
      .def("__lt__",
           [converter](const UniversalDecimal& a, const UniversalDecimal& b) {
             // Take unwraps the converter's result before its sign is tested. As the right operand
             // is the one rescaled, a < b and b > a rescale different operands.
             return Take(converter.Compare(a, b)) < 0;
           })
      .def("__le__",
           [converter](const UniversalDecimal& a, const UniversalDecimal& b) {
             return Take(converter.Compare(a, b)) <= 0;
           })
      .def("__gt__",
           [converter](const UniversalDecimal& a, const UniversalDecimal& b) {
             return Take(converter.Compare(a, b)) > 0;
           })
      .def("__ge__",
           [converter](const UniversalDecimal& a, const UniversalDecimal& b) {
             return Take(converter.Compare(a, b)) >= 0;
           })
      .def("__add__", [converter](const UniversalDecimal& a,
                                  const UniversalDecimal& b) { return Take(converter.Add(a, b)); })
      .def("__sub__",
           [converter](const UniversalDecimal& a, const UniversalDecimal& b) {
             return Take(converter.Subtract(a, b));
           })
      .def(
          "__mul__",
          [converter](const UniversalDecimal& a, const UniversalDecimal& b) {
            // The operand order picks the unit: price * amount comes out in the price's decimals
            // and symbol, amount * price in the amount's.
            return Take(converter.Multiply(a, b, a.Decimals(), a.Symbol()));
          },
          "a * b in a's decimals and symbol (a price times an amount, say).")
      .def(py::pickle(
          [](const UniversalDecimal& ud) {
            return py::make_tuple(ud.Value(), ud.Decimals(), ud.Symbol());
          },
          [](const py::tuple& state) {
            // Rebuilds the amount through the same function as the constructor, so unpickled state
            // meets the same rules. The fields must be read in the order in which they were
            // packed.
            return Take(math::NewUniversalDecimal(state[0].cast<BigInt>(),
                                                  state[1].cast<std::uint8_t>(),
                                                  state[2].cast<std::string>()));
          }));

  // Shared, as the pricers and engines that use one hold it.
  py::class_<DecimalConverter, std::shared_ptr<DecimalConverter>>(
      m, "DecimalConverter", "Reads, writes, rescales and combines amounts. Stateless.")
      .def(py::init<>())
      .def(
          "from_string",
          [](const DecimalConverter& self, std::string_view valueStr, std::uint8_t decimals,
             std::string_view symbol) {
            // The length is checked before any parsing, which keeps the work for one call bounded.
            return self.FromString(BoundedText(valueStr), decimals, symbol);
          },
          py::arg("value_str"), py::arg("decimals"), py::arg("symbol"),
          "Text without a point counts whole tokens below 1000 and base units otherwise; text "
          "with a point is whole tokens and a fraction.")
      .def("to_human_readable", &DecimalConverter::ToHumanReadable, py::arg("ud"))
      .def("convert_to", &DecimalConverter::ConvertTo, py::arg("from_"), py::arg("to_decimals"),
           py::arg("to_symbol"))
      .def("multiply", &DecimalConverter::Multiply, py::arg("a"), py::arg("b"),
           py::arg("result_decimals"), py::arg("result_symbol"))
      .def("add", &DecimalConverter::Add, py::arg("a"), py::arg("b"))
      .def("subtract", &DecimalConverter::Subtract, py::arg("a"), py::arg("b"))
      .def("compare", &DecimalConverter::Compare, py::arg("a"), py::arg("b"))
      .def("calculate_percentage", &DecimalConverter::CalculatePercentage, py::arg("value"),
           py::arg("total"));
}

// The two directions undo each other up to rounding: a square-root price of 2^97 gives 2^194 /
// 2^192 = 4, and a price of 4 gives sqrt(4 * 2^192) = 2^97.
void BindQ96(py::module_& m) {
  m.def("get_cached_q96", &math::GetCachedQ96, "2**96.");
  m.def("get_cached_q192", &math::GetCachedQ192, "2**192.");
  m.def("get_cached_q384", &math::GetCachedQ384, "2**384.");
  m.def("sqrt_price_x96_to_price_cached", &math::SqrtPriceX96ToPriceCached,
        py::arg("sqrt_price_x96"), "sqrt_price_x96**2 / 2**192 as a WideFloat.");
  m.def(
      "price_to_sqrt_price_x96_cached",
      [](const WideFloat& price) {
        // The exponent is bounded first because the result is an integer whose length grows with
        // it. NaN and the infinities pass this check and come back as 0.
        return math::PriceToSqrtPriceX96Cached(CheckedExponent(price));
      },
      py::arg("price"), "floor(sqrt(price * 2**192)); 0 for a negative, NaN or infinite price.");
  m.def(
      "sqrt_price_x96_to_price_optimized",
      [](const BigInt& sqrtPriceX96) {
        // The Python int is narrowed to 256 bits first, so one that does not fit fails before the
        // conversion starts.
        return math::SqrtPriceX96ToPriceOptimized(Take(platform::Uint256FromBigInt(sqrtPriceX96)));
      },
      py::arg("sqrt_price_x96"), "As sqrt_price_x96_to_price_cached for a 256-bit input.");
  m.def(
      "price_to_sqrt_price_x96_optimized",
      [](const WideFloat& price) {
        // The root fits 256 bits only for a price below 2^320, as sqrt(2^320 * 2^192) is 2^256.
        // The fixed-width result is then widened to a BigInt for Python.
        return platform::ToBigInt(Take(math::PriceToSqrtPriceX96OptimizedChecked(price)));
      },
      py::arg("price"), "As price_to_sqrt_price_x96_cached; an error beyond 256 bits.");
}

}  // namespace

void BindNumbers(py::module_& m) {
  // WideFloat is registered before the price functions that use it, because pybind11 writes each
  // signature into the docstring at definition time and would show the C++ name of a type it does
  // not know yet.
  BindWideFloat(m);
  BindUniversalDecimal(m);
  BindQ96(m);
}

}  // namespace arbmath::python
