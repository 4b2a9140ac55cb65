#pragma once

// The topics of the events the sync reads: Keccak-256 of each event's canonical signature.

#include <string_view>

namespace arbmath::chain {

/// PairCreated(address indexed token0, address indexed token1, address pair, uint256): a pair
/// factory's creation event.
inline constexpr std::string_view kPairCreatedTopic =
    "0x0d3648bd0f6ba80134a33ba9275ac585d9d315f0ad8355cddefde31afa28d0e9";
inline constexpr std::string_view kPairCreatedSignature =
    "PairCreated(address,address,address,uint256)";

/// PoolCreated(address indexed token0, address indexed token1, uint24 indexed fee,
/// int24 tickSpacing, address pool): a concentrated-liquidity factory's creation event.
inline constexpr std::string_view kPoolCreatedTopic =
    "0x783cca1c0412dd0d695e784568c96da2e9c22ff989357a2e8b1d9b2b4e6b7118";
inline constexpr std::string_view kPoolCreatedSignature =
    "PoolCreated(address,address,uint24,int24,address)";

}  // namespace arbmath::chain
