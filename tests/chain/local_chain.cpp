/*
 * Starts a private anvil node, deploys contracts on it and plants pools for the tests to read.
 * Every transaction takes one path: TxObject shapes it, Send or SendAll submits it, and
 * WaitReceipt polls until the node has mined it. Deploy and the free helpers below build on that
 * path and throw as soon as a setup step fails, while Call and CallAll hand errors back because a
 * revert may be the answer a test wants. SharedDeployment owns the one chain that the tests of a
 * process share, so what one test plants stays visible to the next.
 */
#include "tests/chain/local_chain.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "pkg/pools/tick_math.hpp"

namespace arbmath::chain::testing {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what);
}

// Unwraps a result or throws with `what` in front of the message. It takes the result by value so
// that the content can be moved out instead of copied.
template <class T>
T Must(Result<T> result, std::string_view what) {
  if (!result) Fail(fmt::format("{}: {}", what, result.error().Message()));
  return *std::move(result);
}

// A file that cannot be opened reads as an empty string, not as an error; ReadJson then rejects it
// because empty text is no JSON.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Json ReadJson(const std::string& path) {
  // The `false` turns parse exceptions off, so missing and malformed files both end in the one
  // message that names the path.
  Json value = Json::parse(ReadText(path), nullptr, false);
  if (value.is_discarded()) Fail("cannot read " + path);
  return value;
}

// Keeps one 64-bit limb, so it is meant for quantities that fit in 64 bits, such as nonces, gas
// and block numbers: "0x10" gives 16.
std::uint64_t U64(const Json& quantity) {
  return Must(QuantityFromHex(quantity.get<std::string>()), "quantity").limb[0];
}

}  // namespace

// Packaged names map to one JSON file each under the node modules; any other name is looked up in
// the single file of compiled test contracts, and an unknown one throws.
Artifact LoadArtifact(std::string_view name) {
  static const std::map<std::string_view, std::string> kPackaged = {
      {"UniswapV2Factory", "@uniswap/v2-core/build/UniswapV2Factory.json"},
      {"UniswapV2Pair", "@uniswap/v2-core/build/UniswapV2Pair.json"},
      {"UniswapV3Factory",
       "@uniswap/v3-core/artifacts/contracts/UniswapV3Factory.sol/UniswapV3Factory.json"},
      {"UniswapV3Pool",
       "@uniswap/v3-core/artifacts/contracts/UniswapV3Pool.sol/UniswapV3Pool.json"},
  };
  if (const auto it = kPackaged.find(name); it != kPackaged.end()) {
    const Json artifact = ReadJson(std::string(ARBMATH_NODE_MODULES) + "/" + it->second);
    std::string code = artifact.at("bytecode").get<std::string>();
    // The prefix is added only when it is absent, so FromHex gets the same form whichever way a
    // package writes its code.
    if (!code.starts_with("0x")) code = "0x" + code;
    return {Must(FromHex(code), std::string(name))};
  }
  // Parsed on the first request for a test contract and kept for the process. If the read throws,
  // the static stays unset and the next call tries again.
  static const Json kCompiled = ReadJson(ARBMATH_TEST_CONTRACTS);
  if (!kCompiled.contains(name)) Fail(fmt::format("no test contract {}", name));
  return {Must(FromHex(kCompiled.at(std::string(name)).at("bytecode").get<std::string>()),
               std::string(name))};
}

LocalChain::LocalChain() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/arbmath-chain-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) Fail("cannot make a temporary folder");
  dir_ = pattern;
  const std::string log = dir_ + "/anvil.log";
  const std::string anvil = std::string(ARBMATH_NODE_MODULES) + "/.bin/anvil";
  // The concentrated factory's code is above the 24 576 bytes of EIP-170 (it deploys unoptimized
  // here as the package ships it), blocks hold many swaps, and a saved state loads in one request.
  // Old blocks' states stay in memory, as many as the node keeps there, and none go to disk,
  // where a state a block comes to tens of gigabytes over a long run.
  std::vector<std::string> args = {anvil,
                                   "--host",
                                   "127.0.0.1",
                                   "--port",
                                   "0",
                                   "--cache-path",
                                   dir_,
                                   "--disable-code-size-limit",
                                   "--gas-limit",
                                   "10000000000",
                                   "--accounts",
                                   "10",
                                   "--balance",
                                   "1000000",
                                   "--no-request-size-limit",
                                   "--max-persisted-states",
                                   "0"};
  // execv wants mutable pointers ending in a null. They point into the strings of `args`, which
  // must not change before the exec. Building them before the fork also leaves the child nothing
  // to allocate.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Close-on-exec drops these two descriptors in the node, while the copies dup2 puts on 0, 1 and
  // 2 do not inherit the flag and stay open.
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) Fail("cannot open " + log);
  pid_ = ::fork();
  // If execv fails, _exit ends the child without running the exit handlers or flushing the buffers
  // it inherited from the test process. The parent notices the exit in the wait loop below.
  if (pid_ == 0) {
    // The node goes with the test process, even one that crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(in);
  // The fork is checked after the two closes, so a failed one leaves no descriptors open.
  const int spawned = pid_ > 0 ? 0 : -1;
  if (spawned != 0) Fail("cannot start " + anvil);
  // The port is in its "Listening on 127.0.0.1:PORT" line only.
  const std::regex listening(R"(Listening on 127\.0\.0\.1:([0-9]+))");
  for (int i = 0; i < 1200 && url_.empty(); ++i) {  // a minute, for a loaded machine
    std::smatch match;
    const std::string text = ReadText(log);
    if (std::regex_search(text, match, listening)) url_ = "http://127.0.0.1:" + match[1].str();
    // A node that could not start says so at once rather than after the wait.
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the node still runs and its pid once it has exited.
    if (url_.empty() && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped, so this number no longer belongs to it and must not be
      // signalled.
      pid_ = -1;
      Fail("anvil exited at start: " + ReadText(log));
    }
    if (url_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (url_.empty()) Fail("anvil did not start: " + ReadText(log));
  client_ = Must(RpcClient::Make(url_), "client");
  // The node's order is kept, and the first account is the default sender and owner in the helpers
  // below.
  for (const Json& account : Must(client_->Call("eth_accounts"), "eth_accounts")) {
    accounts_.push_back(types::ParseAddress(account.get<std::string>()));
  }
}

LocalChain::~LocalChain() {
  // The node is waited for after the signal, so it has stopped writing before its folder is
  // removed and leaves no zombie process.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // With an error code, remove_all reports file system errors there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// A reverted transaction has a receipt too and is returned with `success` false, so callers must
// check it. An RPC error or a receipt that never comes throws.
Receipt LocalChain::WaitReceipt(const std::string& hash) const {
  // The hash comes back before the receipt exists.
  for (int i = 0; i < 12000; ++i) {  // a minute at least, for a loaded machine
    const Json receipt =
        Must(client_->Call("eth_getTransactionReceipt", Json::array({hash})), "receipt");
    if (!receipt.is_null()) {
      Receipt r;
      r.success = receipt.at("status") == "0x1";
      r.gasUsed = U64(receipt.at("gasUsed"));
      r.block = U64(receipt.at("blockNumber"));
      // For an ordinary call the node gives null here, and the optional stays empty; Deploy relies
      // on that to tell whether a contract was made.
      if (receipt.contains("contractAddress") && receipt["contractAddress"].is_string()) {
        r.contractAddress = types::ParseAddress(receipt["contractAddress"].get<std::string>());
      }
      r.logs = receipt.at("logs");
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Fail("no receipt for " + hash);
}

namespace {

// Leaving out "to" is what makes the transaction a contract creation, and leaving out "nonce" lets
// the node pick it. Quantities go as hex, so the default gas of 8 000 000 is sent as 0x7a1200.
Json TxObject(const Tx& tx, std::optional<std::uint64_t> nonce) {
  Json object = {
      {"from", tx.from.Hex()}, {"data", ToHex(tx.data)}, {"gas", QuantityToHex(U256(tx.gas))}};
  if (tx.to) object["to"] = tx.to->Hex();
  if (nonce) object["nonce"] = QuantityToHex(U256(*nonce));
  return object;
}

}  // namespace

// Mines nothing itself: the receipt appears once the node puts the transaction in a block, which
// automine does at once. SendAll therefore turns automine back on when it is done.
Receipt LocalChain::Send(const Tx& tx) {
  const Json hash =
      Must(client_->Call("eth_sendTransaction", Json::array({TxObject(tx, std::nullopt)})), "send");
  return WaitReceipt(hash.get<std::string>());
}

std::vector<Receipt> LocalChain::SendAll(const std::vector<Tx>& txs) {
  std::map<std::string, std::uint64_t> nonces;
  std::vector<RpcRequest> requests;
  for (const Tx& tx : txs) {
    const std::string from = tx.from.Hex();
    // The node is asked once per sender and the count goes on locally: a sender at 5 with three
    // transactions gets 5, 6 and 7. "pending" also counts transactions still waiting in the pool.
    if (!nonces.contains(from)) {
      nonces[from] = U64(
          Must(client_->Call("eth_getTransactionCount", Json::array({from, "pending"})), "nonce"));
    }
    requests.push_back({"eth_sendTransaction", Json::array({TxObject(tx, nonces[from]++)})});
  }
  (void)Must(client_->Call("evm_setAutomine", Json::array({false})), "automine off");
  // With automine off the batch gathers in the pool, so many transactions can share a block.
  // Errors stay in `hashes` for now.
  auto hashes = client_->Batch(requests);
  // Mine until the pool of pending transactions is empty.
  for (int i = 0; i < 1000; ++i) {
    // One block may not be enough: by gas limit, a block of 10 000 000 000 has sure room for 1 250
    // transactions of 8 000 000.
    Mine();
    const Json pending =
        Must(client_->Call("eth_getBlockByNumber", Json::array({"pending", false})), "pending");
    if (pending.is_null() || pending.value("transactions", Json::array()).empty()) break;
  }
  (void)Must(client_->Call("evm_setAutomine", Json::array({true})), "automine on");
  std::vector<Receipt> receipts;
  receipts.reserve(hashes.size());
  // A rejected send throws here, after automine is back on, so it does not leave the chain in
  // manual mining.
  for (auto& hash : hashes)
    receipts.push_back(WaitReceipt(Must(std::move(hash), "send").get<std::string>()));
  return receipts;
}

// The encoded constructor arguments go straight after the creation code, where the constructor
// reads them, and `to` stays empty to mark a deployment.
Address LocalChain::Deploy(std::string_view artifact, const std::vector<AbiValue>& constructorArgs,
                           std::optional<Address> from) {
  Tx tx{from.value_or(accounts_.front()), std::nullopt, LoadArtifact(artifact).bytecode,
        30'000'000};
  const Bytes args = EncodeArguments(constructorArgs);
  tx.data.insert(tx.data.end(), args.begin(), args.end());
  const Receipt receipt = Send(tx);
  if (!receipt.success || !receipt.contractAddress)
    Fail(fmt::format("deploying {} failed", artifact));
  return *receipt.contractAddress;
}

Result<Bytes> LocalChain::Call(const Address& to, const Bytes& data,
                               std::optional<Address> from) const {
  // 0x3b9aca00 is 1 000 000 000 gas, a tenth of the block limit the node is started with.
  Json object = {{"to", to.Hex()}, {"data", ToHex(data)}, {"gas", "0x3b9aca00"}};
  if (from) object["from"] = from->Hex();
  auto answer = client_->Call("eth_call", Json::array({object, "latest"}));
  if (!answer) return answer.error();
  return FromHex(answer->get<std::string>());
}

// A failed call fills its own slot with its error and leaves the others readable. `block` is
// passed on as given, so it can be a tag or a hex number.
std::vector<Result<Bytes>> LocalChain::CallAll(const std::vector<std::pair<Address, Bytes>>& calls,
                                               const Json& block) const {
  std::vector<RpcRequest> requests;
  requests.reserve(calls.size());
  for (const auto& [to, data] : calls) {
    requests.push_back(
        {"eth_call",
         Json::array({{{"to", to.Hex()}, {"data", ToHex(data)}, {"gas", "0x3b9aca00"}}, block})});
  }
  std::vector<Result<Bytes>> results;
  for (auto& answer : client_->Batch(requests)) {
    if (!answer) {
      results.emplace_back(answer.error());
    } else {
      results.push_back(FromHex(answer->get<std::string>()));
    }
  }
  return results;
}

std::uint64_t LocalChain::BlockNumber() const {
  return U64(Must(client_->Call("eth_blockNumber"), "eth_blockNumber"));
}

void LocalChain::Mine() const {
  (void)Must(client_->Call("evm_mine"), "evm_mine");
}

Deployment& SharedDeployment() {
  // Destroyed at exit, which stops the node.
  static const std::unique_ptr<Deployment> kDeployment = [] {
    // This starts the node through the `chain` member, so the deployments after it have a client
    // and accounts. They run in a fixed order from the first account, which also fixes the
    // contracts' addresses.
    auto d = std::make_unique<Deployment>();
    const Address owner = d->chain.Accounts().front();
    d->pairFactory = d->chain.Deploy("UniswapV2Factory", {AbiValue::Address(owner)});
    d->poolFactory = d->chain.Deploy("UniswapV3Factory");
    d->caller = d->chain.Deploy("PoolCaller");
    d->executor = d->chain.Deploy("CycleExecutor");
    return d;
  }();
  return *kDeployment;
}

Address DeployToken(LocalChain& chain, std::string_view symbol, std::uint8_t decimals) {
  return chain.Deploy("TestToken", {AbiValue::String(std::string("Token ") + std::string(symbol)),
                                    AbiValue::String(symbol), AbiValue::Uint(U256(decimals))});
}

// Builds the transaction without sending it, so the caller can choose Send or a batch through
// SendAll.
Tx MintTx(const LocalChain& chain, const Address& token, const Address& to, const U256& amount) {
  return {chain.Accounts().front(), token,
          EncodeCall("mint(address,uint256)", {AbiValue::Address(to), AbiValue::Uint(amount)})};
}

Address DecodeAddress(const Result<Bytes>& data) {
  if (!data) Fail(data.error().Message());
  return Must(AbiReader(*data).Address(0), "address");
}

Address FundedToken(Deployment& d, std::string_view symbol, std::uint8_t decimals) {
  const Address token = DeployToken(d.chain, symbol, decimals);
  // 2^200 base units is about 1.6 · 10^60, far beyond the amounts pools are given here, and still
  // leaves 56 bits free in a 256-bit balance.
  const U256 plenty = U256(1) << 200U;
  for (const Address& holder : {d.caller, d.executor}) {
    if (!d.chain.Send(MintTx(d.chain, token, holder, plenty)).success) Fail("mint failed");
  }
  return token;
}

Address CreatePair(Deployment& d, const Address& a, const Address& b, const U256& amountA,
                   const U256& amountB) {
  const Address owner = d.chain.Accounts().front();
  const Receipt created = d.chain.Send(
      {owner, d.pairFactory,
       EncodeCall("createPair(address,address)", {AbiValue::Address(a), AbiValue::Address(b)})});
  if (!created.success) Fail("createPair failed");
  // Both tokens are indexed in the creation event, so its data begins with the pair's address, the
  // word DecodeAddress reads.
  const Address pair = DecodeAddress(FromHex(created.logs.at(0).at("data").get<std::string>()));
  // The pair orders its tokens by address, and pairMint is given the amounts in that order. If b's
  // address is the lower, amountB goes first.
  const bool aFirst = a.Bytes() < b.Bytes();
  const Receipt minted =
      d.chain.Send({owner, d.caller,
                    EncodeCall("pairMint(address,uint256,uint256)",
                               {AbiValue::Address(pair), AbiValue::Uint(aFirst ? amountA : amountB),
                                AbiValue::Uint(aFirst ? amountB : amountA)})});
  if (!minted.success) Fail("pairMint failed");
  return pair;
}

// The price is token1 per token0 in address order, whatever the order of a and b, so the caller
// must orient it. It is set before returning because a pool takes no liquidity until it is
// initialized.
Address CreatePool(Deployment& d, const Address& a, const Address& b, std::uint32_t fee,
                   const U256& sqrtPriceX96) {
  const Address owner = d.chain.Accounts().front();
  const Receipt created = d.chain.Send(
      {owner, d.poolFactory,
       EncodeCall("createPool(address,address,uint24)",
                  {AbiValue::Address(a), AbiValue::Address(b), AbiValue::Uint(U256(fee))})});
  if (!created.success) Fail("createPool failed");
  const Bytes data = Must(FromHex(created.logs.at(0).at("data").get<std::string>()), "log");
  // The event's data holds the tick spacing in word 0 and the pool's address in word 1.
  const Address pool = Must(AbiReader(data).Address(1), "pool");
  const Receipt initialized = d.chain.Send(
      {owner, pool, EncodeCall("initialize(uint160)", {AbiValue::Uint(sqrtPriceX96)})});
  if (!initialized.success) Fail("initialize failed");
  return pool;
}

// Both ends must be multiples of the pool's tick spacing, or the pool reverts the mint.
Tx PoolMintTx(const Deployment& d, const Address& pool, std::int32_t lower, std::int32_t upper,
              const U256& liquidity) {
  return {d.chain.Accounts().front(), d.caller,
          EncodeCall("poolMint(address,int24,int24,uint128)",
                     {AbiValue::Address(pool), AbiValue::Int(std::int64_t{lower}),
                      AbiValue::Int(std::int64_t{upper}), AbiValue::Uint(liquidity)})};
}

void PlantDemoMarket(Deployment& d) {
  // The static makes the first call do the work; later calls add nothing, even if given another
  // deployment.
  static const bool kPlanted = [&d] {
    const Address weth = FundedToken(d, "WETH", 18);
    const Address usdc = FundedToken(d, "USDC", 6);
    const Address dai = FundedToken(d, "DAI", 18);
    // Amounts are in base units, so the reserves below price WETH at 2 000 USDC and 2 050 DAI,
    // with USDC and DAI at one to one. That gap is what a cycle can earn from.
    const U256 e18(1'000'000'000'000'000'000ULL);
    const U256 e6(1'000'000);
    (void)CreatePair(d, weth, usdc, e18 * U256(1000), e6 * U256(2'000'000));
    (void)CreatePair(d, weth, dai, e18 * U256(1000), e18 * U256(2'050'000));
    (void)CreatePair(d, usdc, dai, e6 * U256(5'000'000), e18 * U256(5'000'000));
    // WETH/USDC at 2000 USDC (token1 per token0 in base units: 2000 · 10^-12).
    const bool wethFirst = weth.Bytes() < usdc.Bytes();
    // The exact tick is about 200311.2 either side of zero. Ticks round down, which gives -200312
    // in one order and 200311 in the other.
    const std::int32_t tick = wethFirst ? -200312 : 200311;
    const Address pool = CreatePool(d, weth, usdc, 3000, *pools::GetSqrtRatioAtTick(tick));
    // Integer division drops the remainder towards zero: -200312 / 60 is -3338, so the center is
    // -200280. As 6000 is a multiple of 60 too, both ends fit the spacing.
    const std::int32_t center = tick / 60 * 60;
    if (!d.chain.Send(PoolMintTx(d, pool, center - 6000, center + 6000, e18 / U256(100))).success) {
      Fail("demo mint failed");
    }
    return true;
  }();
  (void)kPlanted;
}

arbitrage::Market SyncPools(const Deployment& d, const std::vector<PoolRef>& pools,
                            std::optional<std::uint64_t> block) {
  SyncOptions options;
  options.pools = pools;
  options.block = block;
  SyncResult synced = Must(Sync(d.chain.Client(), options), "sync");
  // A pool that cannot be read is left out with a warning, so any warning fails the test here
  // rather than giving it a smaller market.
  if (!synced.summary.warnings.empty()) Fail("sync: " + synced.summary.warnings.front());
  return std::move(synced.market);
}

}  // namespace arbmath::chain::testing
