/*
 * Turns a pool described by value into the form whose optional fields are shared references.
 * Present fields and weights are copied into new allocations, so later edits to the PoolState do
 * not reach them, and each call allocates afresh.
 */
#include "pkg/math/pool_state.hpp"

namespace arbmath::math {

namespace {

template <class T>
std::shared_ptr<const T> Shared(const std::optional<T>& value) {
  return value ? std::make_shared<const T>(*value) : nullptr;
}

}  // namespace

PoolData PoolState::ToPoolData() const {
  PoolData pool;
  pool.Address = Address;
  pool.ExchangeType = ExchangeType;
  pool.Token0 = Token0;
  pool.Token1 = Token1;
  pool.Reserve0 = Shared(Reserve0);
  pool.Reserve1 = Shared(Reserve1);
  pool.Fee = Shared(Fee);
  pool.SqrtPriceX96 = Shared(SqrtPriceX96);
  pool.Tick = Shared(Tick);
  pool.Liquidity = Shared(Liquidity);
  pool.A = Shared(A);
  // Weights keep their order and count; reserving first avoids regrowth.
  pool.Weights.reserve(Weights.size());
  for (const UniversalDecimal& weight : Weights) {
    pool.Weights.push_back(std::make_shared<const UniversalDecimal>(weight));
  }
  pool.SwapFeeRate = Shared(SwapFeeRate);
  return pool;
}

std::shared_ptr<const PoolData> PoolState::Share() const {
  return std::make_shared<const PoolData>(ToPoolData());
}

}  // namespace arbmath::math
