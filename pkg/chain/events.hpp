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

/// Sync(uint112 reserve0, uint112 reserve1): a pair's reserves after every change.
inline constexpr std::string_view kSyncTopic =
    "0x1c411e9a96e071241c2f21f7726b17ae89e3cab4c78be50e062b03a9fffbbad1";
inline constexpr std::string_view kSyncSignature = "Sync(uint112,uint112)";

/// Swap(address indexed sender, address indexed recipient, int256 amount0, int256 amount1,
/// uint160 sqrtPriceX96, uint128 liquidity, int24 tick).
inline constexpr std::string_view kSwapTopic =
    "0xc42079f94a6350d7e6235f29174924f928cc2ac818eb64fed8004e115fbcca67";
inline constexpr std::string_view kSwapSignature =
    "Swap(address,address,int256,int256,uint160,uint128,int24)";

/// Mint(address sender, address indexed owner, int24 indexed tickLower, int24 indexed
/// tickUpper, uint128 amount, uint256 amount0, uint256 amount1).
inline constexpr std::string_view kMintTopic =
    "0x7a53080ba414158be7ec69b987b5fb7d07dee101fe85488f0853ae16239d0bde";
inline constexpr std::string_view kMintSignature =
    "Mint(address,address,int24,int24,uint128,uint256,uint256)";

/// Burn(address indexed owner, int24 indexed tickLower, int24 indexed tickUpper,
/// uint128 amount, uint256 amount0, uint256 amount1).
inline constexpr std::string_view kBurnTopic =
    "0x0c396cd989a39f4459b5fa1aed6a9a8dcdbc45908acfd67e028cd568da98982c";
inline constexpr std::string_view kBurnSignature =
    "Burn(address,int24,int24,uint128,uint256,uint256)";

/// Initialize(uint160 sqrtPriceX96, int24 tick): a concentrated pool's first price.
inline constexpr std::string_view kInitializeTopic =
    "0x98636036cb66a9c19a37435efc1e90142190214e8abeb821bdba3f2990dd4c95";
inline constexpr std::string_view kInitializeSignature = "Initialize(uint160,int24)";

}  // namespace arbmath::chain
