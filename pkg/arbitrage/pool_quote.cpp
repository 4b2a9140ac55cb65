/*
 * Answers swap, rate and limit questions about one pool whose tokens are given by address. Each
 * public function hands a lambda to WithModel, which checks the token count, turns the two
 * addresses into positions and calls the lambda with the model and state of the pool's family.
 * Both swaps end in SwapIn, which builds a new pool from the model's resulting state, so the
 * caller's pool is never changed.
 */
#include "pkg/arbitrage/pool_quote.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace arbmath::arbitrage {

namespace {

// A linear search that gives the index in the pool's own token order, which is how the models name
// tokens.
Result<std::size_t> PositionIn(const MarketPool& pool, const Address& token) {
  const auto it = std::find(pool.tokens.begin(), pool.tokens.end(), token);
  if (it == pool.tokens.end()) {
    return platform::Errorf("token {} is not in pool {}", token.Hex(), pool.address.Hex());
  }
  return static_cast<std::size_t>(it - pool.tokens.begin());
}

// answer(Model, state, i, j) for the pool's model, with i and j the positions of the tokens.
template <class T, class Answer>
Result<T> WithModel(const MarketPool& pool, const Address& tokenIn, const Address& tokenOut,
                    Answer answer) {
  // Comes first because positions found in the token list are then used as positions in the state.
  if (auto counted = CheckTokenCount(pool); !counted) return counted.error();
  const Result<std::size_t> in = PositionIn(pool, tokenIn);
  if (!in) return in.error();
  const Result<std::size_t> out = PositionIn(pool, tokenOut);
  if (!out) return out.error();
  // Compared only after both lookups succeed, so an unknown token given on both sides is reported
  // as not in the pool.
  if (*in == *out) return platform::Errorf("token {} cannot be swapped for itself", tokenIn.Hex());
  // The stated return type gives every family's instantiation the same result type.
  return pools::VisitModel(pool.state, [&](auto model, const auto& state) -> Result<T> {
    return answer(model, state, *in, *out);
  });
}

// The address and tokens are copied from the input pool; only the state differs in the pool
// returned.
template <class Model, class Pool>
Result<PoolSwap> SwapIn(const MarketPool& pool, const Pool& state, std::size_t i, std::size_t j,
                        const U256& amountIn) {
  auto swapped = Model::Swap(state, i, j, amountIn);
  if (!swapped) return swapped.error();
  return PoolSwap{amountIn, swapped->amountOut,
                  MarketPool{pool.address, pool.tokens, std::move(swapped->after)}};
}

}  // namespace

Result<PoolSwap> SwapExactInput(const MarketPool& pool, const Address& tokenIn,
                                const Address& tokenOut, const U256& amountIn) {
  // The model argument serves only for its type: the lambda names its template parameter to reach
  // the model's static functions.
  return WithModel<PoolSwap>(pool, tokenIn, tokenOut,
                             [&]<class Model>(Model /*model*/, const auto& state, std::size_t i,
                                              std::size_t j) -> Result<PoolSwap> {
                               return SwapIn<Model>(pool, state, i, j, amountIn);
                             });
}

Result<PoolSwap> SwapExactOutput(const MarketPool& pool, const Address& tokenIn,
                                 const Address& tokenOut, const U256& amountOut) {
  return WithModel<PoolSwap>(pool, tokenIn, tokenOut,
                             [&]<class Model>(Model /*model*/, const auto& state, std::size_t i,
                                              std::size_t j) -> Result<PoolSwap> {
                               // The amount reported is what this input really pays, which may
                               // exceed the request: if each unit in paid 2 out, asking for 3
                               // would take 2 in and report 4.
                               const Result<U256> least =
                                   Model::LeastAmountIn(state, i, j, amountOut);
                               if (!least) return least.error();
                               // Returns a copy of the pool as it is, without calling the model's
                               // Swap with a zero input.
                               if (least->IsZero()) return PoolSwap{U256{}, U256{}, pool};
                               return SwapIn<Model>(pool, state, i, j, *least);
                             });
}

Result<pools::BigRational> MarginalRate(const MarketPool& pool, const Address& tokenIn,
                                        const Address& tokenOut) {
  return WithModel<pools::BigRational>(
      pool, tokenIn, tokenOut,
      [&]<class Model>(Model /*model*/, const auto& state, std::size_t i,
                       std::size_t j) -> Result<pools::BigRational> {
        const Result<pools::BigRational> rate = Model::MarginalRate(state, i, j);
        if (!rate) return rate.error();
        // Reducing keeps the value but makes equal rates look alike: 6/4 becomes 3/2.
        return pools::Reduced(*rate);
      });
}

// Passes on the model's quote or error as it stands; it carries no pool after the swap, which
// SwapExactInput gives for the same amount.
Result<pools::Quote> MaxAmountIn(const MarketPool& pool, const Address& tokenIn,
                                 const Address& tokenOut) {
  return WithModel<pools::Quote>(pool, tokenIn, tokenOut,
                                 [&]<class Model>(Model /*model*/, const auto& state, std::size_t i,
                                                  std::size_t j) -> Result<pools::Quote> {
                                   return Model::MaxAmountIn(state, i, j);
                                 });
}

}  // namespace arbmath::arbitrage
