// SPDX-License-Identifier: MIT
pragma solidity 0.7.6;

// The balances and allowances every test token shares; what a token says about itself differs.
contract MintableBalances {
    mapping(address => uint256) public balanceOf;
    mapping(address => mapping(address => uint256)) public allowance;
    uint256 public totalSupply;

    event Transfer(address indexed from, address indexed to, uint256 value);
    event Approval(address indexed owner, address indexed spender, uint256 value);

    function mint(address to, uint256 amount) external {
        totalSupply += amount;
        balanceOf[to] += amount;
        emit Transfer(address(0), to, amount);
    }

    function approve(address spender, uint256 amount) external returns (bool) {
        allowance[msg.sender][spender] = amount;
        emit Approval(msg.sender, spender, amount);
        return true;
    }

    function transfer(address to, uint256 amount) external returns (bool) {
        move(msg.sender, to, amount);
        return true;
    }

    function transferFrom(address from, address to, uint256 amount) external returns (bool) {
        if (from != msg.sender) {
            require(allowance[from][msg.sender] >= amount, "allowance");
            allowance[from][msg.sender] -= amount;
        }
        move(from, to, amount);
        return true;
    }

    function move(address from, address to, uint256 amount) private {
        require(balanceOf[from] >= amount, "balance");
        balanceOf[from] -= amount;
        balanceOf[to] += amount;
        emit Transfer(from, to, amount);
    }
}

contract TestToken is MintableBalances {
    string public name;
    string public symbol;
    uint8 public decimals;

    constructor(string memory name_, string memory symbol_, uint8 decimals_) {
        setMetadata(name_, symbol_, decimals_);
    }

    function setMetadata(string memory name_, string memory symbol_, uint8 decimals_) public {
        require(decimals_ <= 18, "decimals");
        name = name_;
        symbol = symbol_;
        decimals = decimals_;
    }
}

// Early tokens declared their symbol as a fixed 32 bytes.
contract Bytes32SymbolToken is MintableBalances {
    bytes32 public symbol;
    uint8 public decimals;

    constructor(bytes32 symbol_, uint8 decimals_) {
        symbol = symbol_;
        decimals = decimals_;
    }
}

contract RevertingDecimalsToken is MintableBalances {
    string public symbol = "NODEC";

    function decimals() external pure returns (uint8) {
        revert("no decimals");
    }
}

// Neither symbol nor decimals: only the balances.
contract BareToken is MintableBalances {}

// A decimals() wider than the uint8 of the standard.
contract WideDecimalsToken is MintableBalances {
    string public symbol = "WIDE";

    function decimals() external pure returns (uint256) {
        return 300;
    }
}
