#pragma once

// Every public header of the library: `#include <arbmath/arbmath.hpp>` is all a user needs.
// The headers include one another rooted at the repository ("pkg/math/..."); the installed
// package exports include/ and include/arbmath/ so that both spellings resolve.

#include "internal/logger/logger.hpp"
#include "internal/platform/bigint.hpp"
#include "internal/platform/fixed_uint.hpp"
#include "internal/platform/result.hpp"
#include "internal/platform/text.hpp"
#include "internal/platform/uint256.hpp"
#include "internal/platform/wide_float.hpp"
#include "pkg/math/arbitrage_calculator.hpp"
#include "pkg/math/cached_functions.hpp"
#include "pkg/math/decimal_handler.hpp"
#include "pkg/math/dex_math.hpp"
#include "pkg/math/exchange_math.hpp"
#include "pkg/math/exchange_pricing.hpp"
#include "pkg/math/pool_state.hpp"
#include "pkg/math/price_impact.hpp"
#include "pkg/math/protocols.hpp"
#include "pkg/pools/concentrated_pool.hpp"
#include "pkg/pools/constant_product.hpp"
#include "pkg/pools/int256.hpp"
#include "pkg/pools/sqrt_price_math.hpp"
#include "pkg/pools/stable_swap.hpp"
#include "pkg/pools/swap_math.hpp"
#include "pkg/pools/tick_math.hpp"
#include "pkg/security/safe_conversions.hpp"
#include "pkg/types/address.hpp"
#include "pkg/types/opportunity.hpp"
