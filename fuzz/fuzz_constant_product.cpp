// Constant-product quotes on arbitrary pairs. Input layout: two bytes (little endian) give the
// fee in basis points (values of 10000 and above are kept, to reach the fee error), then the
// input amount, the output amount and the two reserves, each a length byte (at most 32 is
// used) and that many big-endian bytes. Missing bytes read as zero. Checked: every result
// matches the pair's formulas on GMP integers, an output stays below its reserve, a larger
// input never pays less, and the quotes both ways are dual. A violation is printed and traps.
#include <gmpxx.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "fuzz/pool_fuzz_input.hpp"
#include "internal/platform/fixed_uint.hpp"
#include "pkg/pools/constant_product.hpp"

namespace {

using arbmath::platform::Result;
using arbmath::platform::ToBigInt;
using arbmath::platform::ToDecimalString;
using arbmath::platform::U256;
namespace cp = arbmath::pools::constant_product;

using Reader = arbmath::fuzz::PoolFuzzInput;

[[noreturn]] void Fail(const std::string& what) {
  arbmath::fuzz::FailFuzzCase("fuzz_constant_product", what);
}

std::optional<mpz_class> RefOut(const mpz_class& in, const mpz_class& rIn, const mpz_class& rOut,
                                unsigned fee) {
  const mpz_class cap = (mpz_class(1) << 112) - 1;
  if (in == 0 || fee >= 10000 || rIn == 0 || rOut == 0 || rIn > cap || rOut > cap ||
      rIn + in > cap) {
    return std::nullopt;
  }
  const mpz_class g = 10000 - fee;
  return mpz_class((in * g * rOut) / (rIn * 10000 + in * g));
}

std::string Show(const Result<U256>& r) {
  return r ? ToDecimalString(*r) : "error: " + r.error().Message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const unsigned fee = in.Byte() | (unsigned{in.Byte()} << 8);
  const U256 amountIn = in.Word();
  const U256 amountOut = in.Word();
  const U256 reserveIn = in.Word();
  const U256 reserveOut = in.Word();
  const std::string state = "in " + ToDecimalString(amountIn) + " out " +
                            ToDecimalString(amountOut) + " reserves " + ToDecimalString(reserveIn) +
                            "/" + ToDecimalString(reserveOut) + " fee " + std::to_string(fee);

  const Result<U256> out = cp::GetAmountOut(amountIn, reserveIn, reserveOut, fee);
  const auto want = RefOut(ToBigInt(amountIn), ToBigInt(reserveIn), ToBigInt(reserveOut), fee);
  if (out.has_value() != want.has_value() || (out && ToBigInt(*out) != *want)) {
    Fail(state + ": GetAmountOut gives " + Show(out) + ", the formula " +
         (want ? want->get_str() : "an error"));
  }
  if (!out && out.error().Message().empty()) Fail(state + ": error without a message");
  if (out) {
    if (*out >= reserveOut) Fail(state + ": output " + Show(out) + " not below the reserve");
    const Result<U256> more = cp::GetAmountOut(amountIn + 1, reserveIn, reserveOut, fee);
    if (more && *more < *out) Fail(state + ": one more in pays less: " + Show(more));
    if (!out->IsZero()) {
      const Result<U256> back = cp::GetAmountIn(*out, reserveIn, reserveOut, fee);
      if (!back || *back > amountIn + 1) {
        Fail(state + ": input for the output is " + Show(back) + ", beyond the input + 1");
      }
    }
  }
  const Result<U256> need = cp::GetAmountIn(amountOut, reserveIn, reserveOut, fee);
  if (need) {
    const Result<U256> paid = cp::GetAmountOut(*need, reserveIn, reserveOut, fee);
    if (!paid || *paid < amountOut) {
      Fail(state + ": input " + Show(need) + " pays " + Show(paid) + ", short of the output");
    }
  } else if (need.error().Message().empty()) {
    Fail(state + ": error without a message");
  }
  return 0;
}
