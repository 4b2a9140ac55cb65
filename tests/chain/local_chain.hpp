#pragma once

// A local node for the chain tests: anvil started on a free port with its state under a
// temporary folder, the pools' own compiled contracts and the test contracts deployed from
// their artifacts, and the few calls the tests make of it. Stopped by its pid and its folder
// deleted when the LocalChain goes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/chain/abi.hpp"
#include "pkg/chain/rpc_client.hpp"
#include "pkg/chain/sync.hpp"

namespace arbmath::chain::testing {

using types::Address;

/// A contract's ABI-less artifact: what a deployment needs.
struct Artifact {
  Bytes bytecode;
};

/// The pools' artifacts from the npm packages and the test contracts compiled at build time.
[[nodiscard]] Artifact LoadArtifact(std::string_view name);

/// A transaction to send: from a node account, to a contract (or a deployment when `to` is
/// absent), with explicit gas.
struct Tx {
  Address from;
  std::optional<Address> to;
  Bytes data;
  std::uint64_t gas = 8'000'000;
};

struct Receipt {
  bool success = false;
  std::uint64_t gasUsed = 0;
  std::optional<Address> contractAddress;
  std::uint64_t block = 0;
  Json logs;
};

class LocalChain {
 public:
  LocalChain();
  LocalChain(const LocalChain&) = delete;
  LocalChain& operator=(const LocalChain&) = delete;
  ~LocalChain();

  [[nodiscard]] const std::string& Url() const noexcept { return url_; }
  [[nodiscard]] const RpcClient& Client() const noexcept { return *client_; }
  [[nodiscard]] const std::vector<Address>& Accounts() const noexcept { return accounts_; }

  /// Sends one transaction, mines it when automine is off, and waits for its receipt.
  Receipt Send(const Tx& tx);
  /// Sends many with consecutive explicit nonces per sender, with automine off, then mines
  /// them into as many blocks as they fill and polls every receipt.
  std::vector<Receipt> SendAll(const std::vector<Tx>& txs);
  Address Deploy(std::string_view artifact, const std::vector<AbiValue>& constructorArgs = {},
                 std::optional<Address> from = std::nullopt);

  /// eth_call at the latest block: the data, or the node's error (a revert).
  [[nodiscard]] Result<Bytes> Call(const Address& to, const Bytes& data,
                                   std::optional<Address> from = std::nullopt) const;
  /// Many eth_calls at one block, batched.
  [[nodiscard]] std::vector<Result<Bytes>> CallAll(
      const std::vector<std::pair<Address, Bytes>>& calls, const Json& block = "latest") const;

  [[nodiscard]] std::uint64_t BlockNumber() const;
  void Mine() const;

 private:
  [[nodiscard]] Receipt WaitReceipt(const std::string& hash) const;

  std::string dir_;
  int pid_ = -1;
  std::string url_;
  std::optional<RpcClient> client_;
  std::vector<Address> accounts_;
};

/// The chain every test of a process shares: built once, as the contracts deployed on it.
struct Deployment {
  LocalChain chain;
  Address pairFactory;
  Address poolFactory;
  Address caller;
  Address executor;
};
Deployment& SharedDeployment();

/// A fresh test token (name, symbol, decimals) deployed by the first account.
Address DeployToken(LocalChain& chain, std::string_view symbol, std::uint8_t decimals);
/// Mints `amount` of `token` to `to`.
Tx MintTx(const LocalChain& chain, const Address& token, const Address& to, const U256& amount);

/// The word an address call returns decoded; throws (failing the test) on a failure.
Address DecodeAddress(const Result<Bytes>& data);

/// A test token with plenty minted to the caller and the executor, which pay from their own.
Address FundedToken(Deployment& d, std::string_view symbol, std::uint8_t decimals);
/// A pair of the shared factory for tokens a and b, holding amountA of a and amountB of b.
Address CreatePair(Deployment& d, const Address& a, const Address& b, const U256& amountA,
                   const U256& amountB);
/// A concentrated pool of the shared factory at the given price, without liquidity.
Address CreatePool(Deployment& d, const Address& a, const Address& b, std::uint32_t fee,
                   const U256& sqrtPriceX96);
/// Adds liquidity over [lower, upper) through the caller.
Tx PoolMintTx(const Deployment& d, const Address& pool, std::int32_t lower, std::int32_t upper,
              const U256& liquidity);
/// The market the docs' example syncs: WETH, USDC and DAI, three pairs and a concentrated pool,
/// with WETH dearer in one pair than in the others. Made once per process.
void PlantDemoMarket(Deployment& d);

/// The market of the given pools read by the sync at `block` (the latest when absent).
arbitrage::Market SyncPools(const Deployment& d, const std::vector<PoolRef>& pools,
                            std::optional<std::uint64_t> block = std::nullopt);

}  // namespace arbmath::chain::testing
