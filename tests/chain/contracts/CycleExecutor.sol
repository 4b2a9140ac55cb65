// SPDX-License-Identifier: MIT
pragma solidity 0.7.6;
pragma abicoder v2;

import "./Interfaces.sol";

// Runs a cycle of swaps in one transaction from its own balance of the first token, and
// reverts unless it ends holding at least what it started with. Each family is one hop kind.
contract CycleExecutor {
    uint8 constant PAIR = 0;
    uint8 constant CONCENTRATED = 1;

    // A concentrated pool's swaps go to the price limit of their direction.
    uint160 constant MIN_SQRT_RATIO_PLUS_ONE = 4295128740;
    uint160 constant MAX_SQRT_RATIO_MINUS_ONE = 1461446703485210103287273052203988822378723970341;

    struct Hop {
        uint8 kind;
        address pool;
        bool zeroForOne;
        address tokenIn;
        // A pair's output, which the caller works out (the pair takes outputs, not inputs).
        uint256 amountOut;
    }

    // Returns the amount gained; the first hop's input is `amountIn`.
    function execute(uint256 amountIn, Hop[] calldata hops) external returns (uint256) {
        address start = hops[0].tokenIn;
        uint256 before = IToken(start).balanceOf(address(this));
        uint256 amount = amountIn;
        for (uint256 i = 0; i < hops.length; i++) {
            amount = swap(hops[i], amount);
        }
        uint256 afterBalance = IToken(start).balanceOf(address(this));
        require(afterBalance >= before, "cycle lost");
        return afterBalance - before;
    }

    function swap(Hop calldata hop, uint256 amountIn) private returns (uint256) {
        if (hop.kind == PAIR) {
            IToken(hop.tokenIn).transfer(hop.pool, amountIn);
            if (hop.zeroForOne) {
                IPair(hop.pool).swap(0, hop.amountOut, address(this), "");
            } else {
                IPair(hop.pool).swap(hop.amountOut, 0, address(this), "");
            }
            return hop.amountOut;
        }
        require(hop.kind == CONCENTRATED, "hop kind");
        require(amountIn < 2**255, "amount");
        uint160 limit = hop.zeroForOne ? MIN_SQRT_RATIO_PLUS_ONE : MAX_SQRT_RATIO_MINUS_ONE;
        (int256 amount0, int256 amount1) =
            IConcentratedPool(hop.pool).swap(address(this), hop.zeroForOne, int256(amountIn), limit, "");
        return uint256(-(hop.zeroForOne ? amount1 : amount0));
    }

    function uniswapV3SwapCallback(int256 amount0, int256 amount1, bytes calldata) external {
        if (amount0 > 0) IToken(IConcentratedPool(msg.sender).token0()).transfer(msg.sender, uint256(amount0));
        if (amount1 > 0) IToken(IConcentratedPool(msg.sender).token1()).transfer(msg.sender, uint256(amount1));
    }
}
