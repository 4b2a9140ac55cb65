#pragma once

// A cycle of pairs in 128-bit registers: the fast path's quotes, inverses and limit.
// Internal to the library: not installed.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <variant>

#include "pkg/arbitrage/detail/hop_models.hpp"
#include "pkg/pools/detail/directed_pair.hpp"

namespace arbmath::arbitrage::detail {

using platform::U128;
using pools::ConstantProductPool;
using pools::constant_product::Directed;
using pools::constant_product::DirectedPair;

// The same for a cycle of at most MaxHops pairs, in 128-bit registers (a pair's amounts stay
// below 2^112) and without the models' checks: the walk weighs only inputs up to MaxIn(), and
// each pair's input is checked against its own maximum here, where the checked quote could
// fail. Sized to the cycle where it is known, so that no unused pair is initialised.
template <std::size_t MaxHops>
class PairCycle {
 public:
  using Amount = U128;

  explicit PairCycle(std::span<const HopView> hops) noexcept : size_(hops.size()) {
    for (std::size_t k = 0; k < size_; ++k) {
      pairs_[k] = Directed(std::get<ConstantProductPool>(hops[k].pool->state), ZeroForOne(hops[k]));
    }
  }

  [[nodiscard]] std::optional<U128> Out(U128 amount) const noexcept {
    for (std::size_t k = 0; k < size_; ++k) {
      if (amount == 0) return amount;
      if (amount > pairs_[k].MaxIn()) return std::nullopt;
      amount = pairs_[k].AmountOut(amount);
    }
    return amount;
  }

  [[nodiscard]] std::optional<U128> LeastIn(U128 amountOut) const noexcept {
    return LeastIn(amountOut, size_);
  }

  [[nodiscard]] const DirectedPair& Pair(std::size_t k) const noexcept { return pairs_[k]; }
  [[nodiscard]] std::span<const DirectedPair> Pairs() const noexcept {
    return {pairs_.data(), size_};
  }

  // CycleMaxIn of the pairs. A pair that cannot pay more than the next one takes, as is usual,
  // bounds nothing: a pair pays out less than its reserve, so where that reserve is within
  // what the next pair takes, no inverse is needed to tell.
  [[nodiscard]] U128 MaxIn() const noexcept {
    U128 cap = pairs_[0].MaxIn();
    for (std::size_t k = 1; k < size_; ++k) {
      if (pairs_[k - 1].ReserveOut() <= pairs_[k].MaxIn()) continue;
      const auto over = LeastIn(pairs_[k].MaxIn() + 1, k);
      if (over) cap = std::min(cap, *over - 1);
    }
    return cap;
  }

 private:
  // The least input of the first `hops` pairs that pays `amountOut`. Out of line: the walks
  // call it on their rarer paths, and inlined into them it slowed their common ones.
  [[nodiscard, gnu::noinline]] std::optional<U128> LeastIn(U128 amountOut,
                                                           std::size_t hops) const noexcept {
    for (std::size_t k = hops; k-- > 0;) {
      if (amountOut == 0) return amountOut;
      const auto in = pairs_[k].LeastAmountIn(amountOut);
      if (!in) return std::nullopt;
      amountOut = *in;
    }
    return amountOut;
  }

  std::array<pools::constant_product::DirectedPair, MaxHops> pairs_{};
  std::size_t size_;
};

}  // namespace arbmath::arbitrage::detail
