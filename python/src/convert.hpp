#pragma once
// Conversions between Python ints and the library's integers, and library errors as the
// Python exception arbmath.Error. Every integer crosses as a Python int of up to
// kMaxIntegerBits bits.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "internal/platform/bigint.hpp"
#include "internal/platform/fixed_uint.hpp"
#include "internal/platform/result.hpp"
#include "pkg/pools/int256.hpp"

namespace arbmath::python {

namespace py = pybind11;
using platform::BigInt;
using platform::Result;
using platform::U256;
using pools::Int256;

/// A library error on its way to Python, where it becomes arbmath.Error with the same message.
class LibraryError : public std::runtime_error {
 public:
  explicit LibraryError(const std::string& message) : std::runtime_error(message) {}
};

/// The value of `result`, or its error raised as arbmath.Error.
template <class T>
T Take(Result<T>&& result) {
  if (!result) throw LibraryError(result.error().Message());
  return std::move(*result);
}

inline void Check(const Result<void>& result) {
  if (!result) throw LibraryError(result.error().Message());
}

/// The bits of an int that crosses into the library, the precision a wide float may have (a
/// WideFloat of an int is exact at its bit length): every GMP call made from Python then works
/// on integers of kilobytes, where GMP, which ends the process when an allocation fails, can
/// be given any size.
inline constexpr std::size_t kMaxIntegerBits = std::size_t{1} << 16;

/// Python int to BigInt and back. FromPython raises TypeError for anything but an int and
/// arbmath.Error for an int of more than kMaxIntegerBits bits.
BigInt BigIntFromPython(py::handle value);
py::object BigIntToPython(const BigInt& value);

/// Python int to U256: arbmath.Error with the library's message outside [0, 2^256). Written in
/// place: a batch then reads its amounts back without the wider loads that stall on a copy just
/// returned through memory.
void FromPython(py::handle value, U256& out);
inline U256 U256FromPython(py::handle value) {
  U256 out;
  FromPython(value, out);
  return out;
}
py::object U256ToPython(const U256& value);

/// numerator / denominator as a fractions.Fraction (reduced by Python).
py::object FractionToPython(const BigInt& numerator, const BigInt& denominator);

/// Python int to Int256: arbmath.Error with the library's message outside the int256 range.
Int256 Int256FromPython(py::handle value);
py::object Int256ToPython(const Int256& value);

inline void FromPython(py::handle value, BigInt& out) {
  out = BigIntFromPython(value);
}
inline py::object ToPython(const BigInt& value) {
  return BigIntToPython(value);
}
inline py::object ToPython(const U256& value) {
  return U256ToPython(value);
}

/// A copy of the value behind `value`: None in Python for an absent one.
template <class T>
std::optional<T> Optional(const std::shared_ptr<const T>& value) {
  if (value == nullptr) return std::nullopt;
  return *value;
}

/// Quotes one pool for every int of `amounts` (a list, tuple or other iterable) and returns the
/// outputs as a list of ints. The quotes run without the GIL, a block of amounts at a time on
/// buffers of the stack, so that a long list neither allocates per amount nor holds the GIL;
/// the first failing amount raises its error. `quote` maps a const In& to a Result<Out>.
template <class In, class Out, class Quote>
py::list QuoteMany(py::handle amounts, Quote&& quote) {
  constexpr std::size_t kBlock = 256;
  // A tuple, which no other thread can change while the GIL is released.
  const py::tuple items = py::reinterpret_steal<py::tuple>(PySequence_Tuple(amounts.ptr()));
  if (!items) throw py::error_already_set();
  const std::size_t count = items.size();
  py::list result(count);
  std::array<In, kBlock> inputs;
  std::array<Out, kBlock> outputs;
  for (std::size_t start = 0; start < count; start += kBlock) {
    const std::size_t n = std::min(kBlock, count - start);
    for (std::size_t k = 0; k < n; ++k) {
      PyObject* item = PyTuple_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(start + k));
      if (!PyLong_Check(item)) throw py::type_error("amounts must be ints");
      FromPython(item, inputs[k]);
    }
    std::optional<std::string> failure;
    {
      py::gil_scoped_release release;
      for (std::size_t k = 0; k < n && !failure; ++k) {
        Result<Out> out = quote(inputs[k]);
        if (out) {
          outputs[k] = std::move(*out);
        } else {
          failure = out.error().Message();
        }
      }
    }
    if (failure) throw LibraryError(*failure);
    for (std::size_t k = 0; k < n; ++k) {
      PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(start + k),
                      ToPython(outputs[k]).release().ptr());
    }
  }
  return result;
}

}  // namespace arbmath::python

namespace pybind11::detail {

/// Python int <-> BigInt in signatures; stubs and docstrings show `int`.
template <>
struct type_caster<arbmath::platform::BigInt> {
  PYBIND11_TYPE_CASTER(arbmath::platform::BigInt, const_name("int"));
  bool load(handle src, bool /*convert*/) {
    if (!PyLong_Check(src.ptr())) return false;
    value = arbmath::python::BigIntFromPython(src);
    return true;
  }
  static handle cast(const arbmath::platform::BigInt& src, return_value_policy, handle) {
    return arbmath::python::BigIntToPython(src).release();
  }
};

/// Python int <-> U256; an int out of range raises arbmath.Error rather than trying another
/// overload, since no other overload would take it either.
template <>
struct type_caster<arbmath::platform::U256> {
  PYBIND11_TYPE_CASTER(arbmath::platform::U256, const_name("int"));
  bool load(handle src, bool /*convert*/) {
    if (!PyLong_Check(src.ptr())) return false;
    value = arbmath::python::U256FromPython(src);
    return true;
  }
  static handle cast(const arbmath::platform::U256& src, return_value_policy, handle) {
    return arbmath::python::U256ToPython(src).release();
  }
};

template <>
struct type_caster<arbmath::pools::Int256> {
  PYBIND11_TYPE_CASTER(arbmath::pools::Int256, const_name("int"));
  bool load(handle src, bool /*convert*/) {
    if (!PyLong_Check(src.ptr())) return false;
    value = arbmath::python::Int256FromPython(src);
    return true;
  }
  static handle cast(const arbmath::pools::Int256& src, return_value_policy, handle) {
    return arbmath::python::Int256ToPython(src).release();
  }
};

/// A Result returned to Python: its value, or its error raised as arbmath.Error.
template <class T>
struct type_caster<arbmath::platform::Result<T>> {
  static constexpr auto name = make_caster<T>::name;
  static handle cast(arbmath::platform::Result<T> src, return_value_policy, handle parent) {
    if (!src) throw arbmath::python::LibraryError(src.error().Message());
    return make_caster<T>::cast(std::move(*src), return_value_policy::move, parent);
  }
};

}  // namespace pybind11::detail
