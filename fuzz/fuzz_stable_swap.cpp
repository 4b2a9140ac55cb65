// Stable-swap quotes on arbitrary pools. Input layout: a byte whose low bits pick 2 to 4
// coins and whose bit 2 picks the older variant; the amplification and the fee (each a length
// byte, at most 32 used, and big-endian bytes; the fee is reduced modulo 10^10 + 1); per coin a
// decimals byte (modulo 19; rate 10^(36 − decimals)) and a balance; then the coin indices i and
// j (one byte each, kept as given so that bad indices are reached) and the input amount.
// Missing bytes read as zero. Checked: no crash or hang, every error has a message, an output
// stays below the balance of its coin, and the input found for an output pays it while one
// unit less does not. A violation is printed and traps.
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/pool_fuzz_input.hpp"
#include "internal/platform/fixed_uint.hpp"
#include "pkg/pools/stable_swap.hpp"

namespace {

using arbmath::platform::Result;
using arbmath::platform::ToDecimalString;
using arbmath::platform::U256;
using arbmath::pools::StableSwapPool;
using arbmath::pools::StableSwapVariant;

using Reader = arbmath::fuzz::PoolFuzzInput;

[[noreturn]] void Fail(const std::string& what) {
  arbmath::fuzz::FailFuzzCase("fuzz_stable_swap", what);
}

template <class T>
void NeedMessage(const Result<T>& r, const std::string& state) {
  if (!r && r.error().Message().empty()) Fail(state + ": error without a message");
}

U256 Pow10(unsigned e) {
  U256 r = 1;
  for (unsigned k = 0; k < e; ++k) r = r * 10;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const std::uint8_t shape = in.Byte();
  const std::size_t n = 2 + shape % 3U;
  const auto variant = (shape & 4U) != 0 ? StableSwapVariant::kLegacy : StableSwapVariant::kPrecise;
  const U256 amp = in.Word();
  const U256 fee = in.Word() % U256(10'000'000'001ULL);
  std::array<U256, 4> balances{};
  std::array<U256, 4> rates{};
  for (std::size_t k = 0; k < n; ++k) {
    rates[k] = Pow10(36U - in.Byte() % 19U);
    balances[k] = in.Word();
  }
  const std::size_t i = in.Byte();
  const std::size_t j = in.Byte();
  const U256 dx = in.Word();

  const Result<StableSwapPool> pool =
      StableSwapPool::Make({balances.data(), n}, {rates.data(), n}, amp, fee, variant);
  std::string state = std::string(arbmath::pools::VariantName(variant)) + " amp " +
                      ToDecimalString(amp) + " fee " + ToDecimalString(fee) + " i " +
                      std::to_string(i) + " j " + std::to_string(j) + " dx " + ToDecimalString(dx) +
                      " balances/rates";
  for (std::size_t k = 0; k < n; ++k) {
    state += fmt::format(" {}/{}", ToDecimalString(balances[k]), ToDecimalString(rates[k]));
  }
  NeedMessage(pool, state);
  if (!pool) return 0;
  NeedMessage(pool->GetD(), state);
  const Result<U256> dy = pool->GetDy(i, j, dx);
  NeedMessage(dy, state);
  if (!dy) return 0;
  if (*dy >= balances[j])
    Fail(state + ": output " + ToDecimalString(*dy) + " not below the balance");
  NeedMessage(pool->GetMarginalPrice(i, j), state);
  if (dy->IsZero()) return 0;
  const Result<U256> back = pool->GetDx(i, j, *dy);
  if (!back) Fail(state + ": no input found for the output " + ToDecimalString(*dy));
  const Result<U256> paid = pool->GetDy(i, j, *back);
  if (!paid || *paid < *dy) Fail(state + ": input " + ToDecimalString(*back) + " falls short");
  if (!back->IsZero()) {
    const Result<U256> less = pool->GetDy(i, j, *back - 1);
    if (less && *less >= *dy)
      Fail(state + ": a smaller input " + ToDecimalString(*back - 1) + " pays");
  }
  return 0;
}
