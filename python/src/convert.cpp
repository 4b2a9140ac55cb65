/*
 * Moves integers between Python and BigInt, U256 and Int256 as little-endian bytes, with shorter
 * routes for values that fit a machine word. An int the fixed-width types cannot take is read
 * again as a BigInt, so that the library's range check words the error. The conversions call the
 * CPython API, so the GIL must be held.
 */
#include "python/src/convert.hpp"

#include <gmp.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace arbmath::python {
namespace {

constexpr std::size_t kU256Bytes = 32;

// Little-endian bytes of a U256 on this (little-endian) host are its limbs in order.
static_assert(sizeof(U256) == kU256Bytes);

// Takes over a new reference, never a borrowed one, and turns a null result into the pending
// Python exception.
py::object Steal(PyObject* object) {
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(object);
}

}  // namespace

BigInt BigIntFromPython(py::handle value) {
  int overflow = 0;
  const long small = PyLong_AsLongAndOverflow(value.ptr(), &overflow);
  if (overflow == 0) {
    // -1 is both a valid value and the error mark; only a pending exception tells them apart.
    if (small == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    return BigInt(small);
  }
  // Magnitude bytes, little end first, then the sign.
  const py::object magnitude = Steal(PyNumber_Absolute(value.ptr()));
  const std::size_t bits = _PyLong_NumBits(magnitude.ptr());
  if (bits > kMaxIntegerBits) {
    throw LibraryError("integer of more than " + std::to_string(kMaxIntegerBits) + " bits");
  }
  // Enough for any bit count: 65 bits need 9 bytes, and 64 bits also get 9, the top one zero.
  std::vector<unsigned char> bytes(bits / 8 + 1);
  if (_PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(magnitude.ptr()), bytes.data(),
                          bytes.size(), 1, 0) != 0) {
    throw py::error_already_set();
  }
  BigInt result;
  mpz_import(result.get_mpz_t(), bytes.size(), -1, 1, 0, 0, bytes.data());
  if (overflow < 0) result = -result;
  return result;
}

py::object BigIntToPython(const BigInt& value) {
  if (value.fits_slong_p()) return Steal(PyLong_FromLong(value.get_si()));
  std::vector<unsigned char> bytes((mpz_sizeinbase(value.get_mpz_t(), 2) + 7) / 8);
  std::size_t written = 0;
  // mpz_export writes the magnitude only, so the sign is put back below.
  mpz_export(bytes.data(), &written, -1, 1, 0, 0, value.get_mpz_t());
  py::object magnitude = Steal(_PyLong_FromByteArray(bytes.data(), written, 1, 0));
  if (sgn(value) >= 0) return magnitude;
  return Steal(PyNumber_Negative(magnitude.ptr()));
}

void FromPython(py::handle value, U256& out) {
  // Most amounts fit one limb. CPython reads an unsigned long digit by digit, where its unsigned
  // long long of more than one digit takes the byte-array route (a quarter of a quote_many).
  static_assert(sizeof(unsigned long) == sizeof(std::uint64_t), "an unsigned long holds a limb");
  const unsigned long low = PyLong_AsUnsignedLong(value.ptr());
  // 2**64 - 1 equals the error mark but sets no exception, so it is accepted here; 2**64 and
  // negative ints go on.
  if (low != static_cast<unsigned long>(-1) || PyErr_Occurred() == nullptr) {
    out = U256(static_cast<std::uint64_t>(low));
    return;
  }
  PyErr_Clear();
  if (_PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(value.ptr()),
                          reinterpret_cast<unsigned char*>(out.limb.data()), kU256Bytes, 1,
                          0) == 0) {
    return;
  }
  // Out of range: the library's own conversion names the value and the reason.
  PyErr_Clear();
  out = Take(platform::U256FromBigInt(BigIntFromPython(value)));
}

py::object U256ToPython(const U256& value) {
  // 2**64 sets limb[1] and so takes the byte route.
  if ((value.limb[1] | value.limb[2] | value.limb[3]) == 0) {
    return Steal(PyLong_FromUnsignedLongLong(value.limb[0]));
  }
  return Steal(_PyLong_FromByteArray(reinterpret_cast<const unsigned char*>(value.limb.data()),
                                     kU256Bytes, 1, 0));
}

Int256 Int256FromPython(py::handle value) {
  Int256 result;
  // The last argument asks for two's complement: -1 fills all 32 bytes with 0xFF.
  if (_PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(value.ptr()),
                          reinterpret_cast<unsigned char*>(result.bits.limb.data()), kU256Bytes, 1,
                          1) == 0) {
    return result;
  }
  PyErr_Clear();
  return Take(pools::Int256FromBigInt(BigIntFromPython(value)));
}

py::object Int256ToPython(const Int256& value) {
  return Steal(_PyLong_FromByteArray(reinterpret_cast<const unsigned char*>(value.bits.limb.data()),
                                     kU256Bytes, 1, 1));
}

py::object FractionToPython(const BigInt& numerator, const BigInt& denominator) {
  return py::module_::import("fractions").attr("Fraction")(numerator, denominator);
}

}  // namespace arbmath::python
