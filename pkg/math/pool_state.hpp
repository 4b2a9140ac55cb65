#pragma once

// A pool's state as a plain value, for callers who describe pools without sharing them. The
// pricers read PoolData, whose optional fields are shared references; a PoolState converts to
// one in a single call. Never throws (except std::bad_alloc), never prints.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/bigint.hpp"
#include "pkg/math/decimal_handler.hpp"
#include "pkg/math/exchange_pricing.hpp"

namespace arbmath::math {

/// The fields of PoolData by value: an absent optional is an absent (null) field.
struct PoolState {
  std::string Address;
  ::arbmath::math::ExchangeType ExchangeType;
  TokenInfo Token0;
  TokenInfo Token1;
  std::optional<UniversalDecimal> Reserve0;
  std::optional<UniversalDecimal> Reserve1;
  /// The fee as a fraction of the traded amount (0.003 is 0.3 %).
  std::optional<UniversalDecimal> Fee;
  std::optional<BigInt> SqrtPriceX96;
  std::optional<BigInt> Tick;
  std::optional<BigInt> Liquidity;
  std::optional<BigInt> A;
  std::vector<UniversalDecimal> Weights;
  /// The fee as a fraction; read when Fee is absent.
  std::optional<UniversalDecimal> SwapFeeRate;

  /// The same pool as PoolData: each present field becomes a new shared value, each absent
  /// one a null reference.
  [[nodiscard]] PoolData ToPoolData() const;
  /// ToPoolData, shared: the form that routes and evaluations hold.
  [[nodiscard]] std::shared_ptr<const PoolData> Share() const;
};

}  // namespace arbmath::math
