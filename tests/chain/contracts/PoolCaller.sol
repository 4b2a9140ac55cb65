// SPDX-License-Identifier: MIT
pragma solidity 0.7.6;
pragma abicoder v2;

import "./Interfaces.sol";

// Adds and removes liquidity and swaps from its own token balances, paying the concentrated
// pools from their callbacks. Every call made through it reads the pool right after, so one
// eth_call shows both what moved and the state left behind.
contract PoolCaller {
    struct After {
        uint160 sqrtPriceX96;
        int24 tick;
        uint128 liquidity;
    }

    function pairMint(address pair, uint256 amount0, uint256 amount1) external returns (uint256) {
        IToken(IPair(pair).token0()).transfer(pair, amount0);
        IToken(IPair(pair).token1()).transfer(pair, amount1);
        return IPair(pair).mint(address(this));
    }

    function pairBurn(address pair, uint256 shares) external returns (uint256, uint256) {
        IToken(pair).transfer(pair, shares);
        return IPair(pair).burn(address(this));
    }

    // Pays `amountIn` of the input token, then asks for the outputs: the pair reverts unless
    // its invariant still holds.
    function pairSwap(address pair, bool zeroForOne, uint256 amountIn, uint256 amountOut) external {
        address tokenIn = zeroForOne ? IPair(pair).token0() : IPair(pair).token1();
        IToken(tokenIn).transfer(pair, amountIn);
        if (zeroForOne) {
            IPair(pair).swap(0, amountOut, address(this), "");
        } else {
            IPair(pair).swap(amountOut, 0, address(this), "");
        }
    }

    function poolMint(address pool, int24 tickLower, int24 tickUpper, uint128 amount)
        external returns (uint256, uint256)
    {
        return IConcentratedPool(pool).mint(address(this), tickLower, tickUpper, amount, "");
    }

    function poolBurn(address pool, int24 tickLower, int24 tickUpper, uint128 amount)
        external returns (uint256, uint256)
    {
        (uint256 amount0, uint256 amount1) = IConcentratedPool(pool).burn(tickLower, tickUpper, amount);
        IConcentratedPool(pool).collect(address(this), tickLower, tickUpper, type(uint128).max, type(uint128).max);
        return (amount0, amount1);
    }

    function poolSwap(address pool, bool zeroForOne, int256 amountSpecified, uint160 sqrtPriceLimitX96)
        external returns (int256 amount0, int256 amount1, After memory state)
    {
        (amount0, amount1) =
            IConcentratedPool(pool).swap(address(this), zeroForOne, amountSpecified, sqrtPriceLimitX96, "");
        (state.sqrtPriceX96, state.tick,,,,,) = IConcentratedPool(pool).slot0();
        state.liquidity = IConcentratedPool(pool).liquidity();
    }

    function uniswapV3MintCallback(uint256 amount0, uint256 amount1, bytes calldata) external {
        pay(msg.sender, amount0, amount1);
    }

    function uniswapV3SwapCallback(int256 amount0, int256 amount1, bytes calldata) external {
        pay(msg.sender, amount0 > 0 ? uint256(amount0) : 0, amount1 > 0 ? uint256(amount1) : 0);
    }

    function pay(address pool, uint256 amount0, uint256 amount1) private {
        if (amount0 > 0) IToken(IConcentratedPool(pool).token0()).transfer(pool, amount0);
        if (amount1 > 0) IToken(IConcentratedPool(pool).token1()).transfer(pool, amount1);
    }
}
