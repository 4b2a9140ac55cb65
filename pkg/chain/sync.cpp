/*
 * Turns a node's JSON-RPC answers into market text and the market parsed from it. Sync fixes a
 * block and its hash, gathers pools from creation logs and from the direct list, then reads in
 * three stages: pool state, tokens with tick bitmap words, and initialized ticks. A stage queues
 * its calls in a Reads object, runs them as one batch and decodes them by the indices Add
 * returned, so calls must be added before Run and decoded after it. Failures of one contract are
 * kept in PoolRead::problem and drop that pool, while failures of the node end the sync. The
 * parsers for command-style text and the atomic file writer stand apart from this flow.
 */
#include "pkg/chain/sync.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "pkg/chain/abi.hpp"
#include "pkg/chain/events.hpp"

namespace arbmath::chain {

namespace {

using arbitrage::PoolFamily;
using platform::Error;
using platform::Errorf;
using types::Address;

// The concentrated pools' tick range: a bitmap word holds 256 compressed ticks.
constexpr std::int32_t kMinTick = -887272;
constexpr std::int32_t kMaxTick = 887272;
// The pair factory's pools all take 0.3%.
constexpr std::uint32_t kPairFeeBps = 30;

Result<PoolFamily> FamilyFromKind(std::string_view kind) {
  if (kind == "constant_product") return PoolFamily::kConstantProduct;
  if (kind == "concentrated") return PoolFamily::kConcentrated;
  return Errorf("unknown source kind: {} (expected constant_product or concentrated)", kind);
}

// Exactly "0x" and 40 hex digits, 42 characters in all, in either letter case. The length is
// tested first, so the digit scan from position 2 starts inside the text; "0X" as the prefix is
// refused.
Result<Address> StrictAddress(std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdefABCDEF";
  if (text.size() != 42 || !text.starts_with("0x") ||
      text.find_first_not_of(kHex, 2) != std::string_view::npos) {
    return Errorf("invalid address: {}", text);
  }
  return types::ParseAddress(text);
}

// Plain decimal digits only. from_chars takes no sign, space or "0x" prefix for an unsigned value
// and reports overflow through ec. It stops quietly at a stray character, so "12a" is caught by
// comparing ptr with the end of the text.
Result<std::uint64_t> BlockNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
    return Errorf("invalid block: {}", text);
  }
  return value;
}

// The width is checked before limb[0] is taken, since that limb holds just the low 64 bits and a
// larger quantity would be cut without notice. A missing field arrives here as JSON null and fails
// the string test.
Result<std::uint64_t> QuantityU64(const Json& value, std::string_view what) {
  if (!value.is_string()) return Errorf("{}: expected a hex quantity", what);
  auto quantity = QuantityFromHex(value.get_ref<const std::string&>());
  if (!quantity) return Error::Wrap(what, quantity.error());
  if (platform::BitLength(*quantity) > 64) return Errorf("{}: exceeds 64 bits", what);
  return quantity->limb[0];
}

std::string Hex64(std::uint64_t value) {
  return QuantityToHex(U256(value));
}

std::string SourceName(const SyncSource& source) {
  return fmt::format("{}={}", arbitrage::FamilyName(source.family), source.factory.Hex());
}

// Addresses ordered by their bytes, for the sets and maps of the sync.
struct ByBytes {
  bool operator()(const Address& a, const Address& b) const noexcept {
    return a.Bytes() < b.Bytes();
  }
};

// A read of the sync: the call, and the pool or token it belongs to.
struct Call {
  Address to;
  Bytes data;
};

// The block tag is passed through untouched because it has two shapes: an object with "blockHash",
// or a hex block number when the node refuses the object form.
Json CallParams(const Call& call, const Json& blockTag) {
  return Json::array({{{"to", call.to.Hex()}, {"data", ToHex(call.data)}}, blockTag});
}

struct Discovered {
  PoolFamily family;
  Address address;
};

// A node's refusal of a wide log query, in the words the common nodes use.
bool IsRangeError(const std::string& message) {
  // Matching is by case-sensitive substring and deliberately loose in effect: a message that
  // merely contains one of these words leads to narrower queries, and Discover still returns the
  // error once the range is down to one block.
  constexpr std::string_view kWords[] = {"more than", "too many", "range",
                                         "limit",     "exceed",   "10000"};
  return std::ranges::any_of(
      kWords, [&](std::string_view words) { return message.find(words) != std::string::npos; });
}

// Both block bounds are inclusive in eth_getLogs, which is why neighbouring ranges in Discover
// must not share a block. The single topic stands in first position, where an event's signature
// hash is matched.
Json LogFilter(const SyncSource& source, std::uint64_t from, std::uint64_t to) {
  const std::string_view topic =
      source.family == PoolFamily::kConstantProduct ? kPairCreatedTopic : kPoolCreatedTopic;
  return Json::array({{{"address", source.factory.Hex()},
                       {"fromBlock", Hex64(from)},
                       {"toBlock", Hex64(to)},
                       {"topics", Json::array({topic})}}});
}

// Every creation log of the sources up to `block`, in block ranges that halve where the node
// refuses one as too wide.
Result<std::vector<Discovered>> Discover(const RpcClient& client, const SyncOptions& options,
                                         std::uint64_t block, SyncSummary& summary) {
  // A block range of one source, both ends included; `source` indexes options.sources.
  struct Range {
    std::size_t source;
    std::uint64_t from;
    std::uint64_t to;
  };
  std::vector<Range> pending;
  for (std::size_t s = 0; s < options.sources.size(); ++s) {
    // A width of 0 would give to = from - 1 and then from = to + 1, the same block again, so the
    // loop would never advance.
    const std::uint64_t width = std::max<std::uint64_t>(options.logRange, 1);
    // A source that starts after `block` gets no range at all and ends up with the "no pools
    // created" warning below.
    for (std::uint64_t from = options.sources[s].fromBlock; from <= block;) {
      // Comparing the distance with the width avoids overflow in from + width near the top of the
      // range. With width 1000, from 0 and block 2500 the ranges are 0 to 999, 1000 to 1999 and
      // 2000 to 2500.
      const std::uint64_t to = block - from < width ? block : from + width - 1;
      pending.push_back({s, from, to});
      // Leaving here, before `from` is advanced, keeps to + 1 from wrapping to 0 when `block` is
      // the largest 64-bit value.
      if (to == block) break;
      from = to + 1;
    }
  }
  std::vector<std::pair<Range, Json>> found;
  // A pass sends all pending ranges and collects the halves of refused ones for the next pass. It
  // ends because a split makes ranges strictly narrower and a one-block range is never split.
  while (!pending.empty()) {
    std::vector<RpcRequest> requests;
    requests.reserve(pending.size());
    for (const Range& r : pending) {
      requests.push_back({"eth_getLogs", LogFilter(options.sources[r.source], r.from, r.to)});
    }
    summary.logQueries += requests.size();
    // Batch returns one result per request in request order, so answers[i] belongs to pending[i].
    auto answers = client.Batch(requests);
    std::vector<Range> again;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const Range& r = pending[i];
      const SyncSource& source = options.sources[r.source];
      if (!answers[i]) {
        const std::string& message = answers[i].error().Message();
        if (IsRangeError(message) && r.from < r.to) {
          // Adding half the distance to `from` cannot overflow, and the halves neither overlap nor
          // leave a gap: 100 to 103 becomes 100 to 101 and 102 to 103.
          const std::uint64_t middle = r.from + (r.to - r.from) / 2;
          again.push_back({r.source, r.from, middle});
          again.push_back({r.source, middle + 1, r.to});
          continue;
        }
        // A range that is not refused for its width, or is already one block, ends the discovery:
        // going on would silently miss pools.
        return Error::Wrap(
            fmt::format("logs of {} in blocks {} to {}", SourceName(source), r.from, r.to),
            answers[i].error());
      }
      if (!answers[i]->is_array()) {
        return Errorf("logs of {}: the node's answer is not a list", SourceName(source));
      }
      found.emplace_back(r, std::move(*answers[i]));
    }
    // Replaced only after the loop, since `r` refers into the old vector. In the progress below
    // the total can grow, because a split range counts as two.
    pending = std::move(again);
    if (options.progress) options.progress({"logs", found.size(), found.size() + pending.size()});
  }
  // Ranges come back in any order after splits: order the pools by their creation.
  struct Created {
    // A pool with the place of its log in the chain; the log index counts across a whole block, so
    // block and index together give the order.
    std::uint64_t block;
    std::uint64_t index;
    std::size_t source;
    Discovered pool;
  };
  std::vector<Created> created;
  for (const auto& [range, logs] : found) {
    const SyncSource& source = options.sources[range.source];
    for (const Json& log : logs) {
      // A log that does not decode fails the discovery instead of being skipped, because it
      // suggests the address is not a factory of the stated family.
      auto pool = CreatedPool(source.family, log);
      if (!pool)
        return Error::Wrap(fmt::format("a creation log of {}", SourceName(source)), pool.error());
      // A log a reorganisation took back names no pool.
      if (log.contains("removed") && log["removed"] == true) continue;
      // Absent fields default to null, which QuantityU64 turns into an error, so a log without a
      // position is refused before it could be sorted wrongly.
      auto at = QuantityU64(log.value("blockNumber", Json()), "blockNumber");
      auto index = QuantityU64(log.value("logIndex", Json()), "logIndex");
      if (!at || !index)
        return Errorf("a creation log of {} without its position", SourceName(source));
      created.push_back({*at, *index, range.source, {source.family, *pool}});
    }
  }
  // A contract without creation logs is most likely not the factory meant.
  for (std::size_t s = 0; s < options.sources.size(); ++s) {
    const bool any = std::ranges::any_of(created, [&](const Created& c) { return c.source == s; });
    if (!any) {
      summary.warnings.push_back(fmt::format("source {}: no pools created from block {} to {}",
                                             SourceName(options.sources[s]),
                                             options.sources[s].fromBlock, block));
    }
  }
  // Block 10, index 7 sorts before block 11, index 0. The order carries through to the pool lines
  // of the output, and it decides which entry survives when Sync drops duplicate addresses.
  std::stable_sort(created.begin(), created.end(), [](const Created& a, const Created& b) {
    return std::tie(a.block, a.index) < std::tie(b.block, b.index);
  });
  std::vector<Discovered> pools;
  pools.reserve(created.size());
  for (const Created& c : created) pools.push_back(c.pool);
  return pools;
}

// The calls of one stage, and what each answered: the data, or why there is none.
class Reads {
 public:
  // The returned index is the only link between a call and its answer. Indices rise by one per
  // call, so a caller may store the first index of a group and reach the rest by offset.
  std::size_t Add(const Address& to, std::string_view signature,
                  const std::vector<AbiValue>& args = {}) {
    calls_.push_back({to, EncodeCall(signature, args)});
    return calls_.size() - 1;
  }

  // Runs the calls at `blockTag`, telling `progress` of the stage as answers come.
  void Run(const RpcClient& client, const Json& blockTag, SyncSummary& summary,
           const SyncOptions& options, std::string_view stage) {
    std::vector<RpcRequest> requests;
    requests.reserve(calls_.size());
    for (const Call& call : calls_) requests.push_back({"eth_call", CallParams(call, blockTag)});
    summary.calls += requests.size();
    const std::size_t total = requests.size();
    if (options.progress) options.progress({stage, 0, total});
    // Replaces the earlier answers with one result per call, in the order of Add. Calls added
    // after this point would have no answer, so a stage needs all its calls queued first.
    answers_ = client.Batch(requests, [&](std::size_t answered) {
      if (options.progress) options.progress({stage, answered, total});
    });
  }

  // The data of call `i`, or the node's error (a revert among them).
  [[nodiscard]] Result<Bytes> Data(std::size_t i) const {
    // `i` must be an index from Add, and Run must have finished; there is no bounds check. The
    // node's error is passed on with its text intact, because IsRevert and IsNodeFailure classify
    // by that text.
    if (!answers_[i]) return answers_[i].error();
    if (!answers_[i]->is_string()) return Error("eth_call: the answer is not hex data");
    return FromHex(answers_[i]->get_ref<const std::string&>());
  }

  [[nodiscard]] std::size_t Size() const noexcept { return calls_.size(); }

 private:
  std::vector<Call> calls_;
  std::vector<Result<Json>> answers_;
};

bool IsRevert(const Error& error) {
  return error.Message().find("revert") != std::string::npos;
}

// A failure of the node rather than of one contract: it ends the whole sync.
bool IsNodeFailure(const Error& error) {
  // Relies on the wording RpcClient promises: the node's own refusal of a call reads "METHOD: node
  // error CODE: MESSAGE". Anything without that mark, such as a transport error after the retries
  // or an answer that is not a string, counts as a failure of the node. Changing the wording there
  // changes which errors end a sync.
  return !IsRevert(error) && error.Message().find("eth_call: node error") == std::string::npos;
}

struct TokenInfo {
  std::string symbol;
  std::uint8_t decimals = 0;
  std::optional<std::string> problem;  // why the token's pools are left out
};

// A symbol as a string, or as the bytes32 of early tokens (up to its first zero byte).
std::optional<std::string> DecodeSymbol(const Bytes& data) {
  const AbiReader reader(data);
  // The ABI string form is tried first; an empty or undecodable one falls through to the fixed
  // form. There, "ABC" followed by 29 zero bytes gives "ABC", 32 non-zero bytes give all 32
  // characters, and a leading zero byte gives no symbol.
  if (auto text = reader.DynamicBytes(0); text && !text->empty())
    return std::string(text->begin(), text->end());
  if (data.size() == 32) {
    const auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
    if (end != data.begin()) return std::string(data.begin(), end);
  }
  return std::nullopt;
}

// Printable symbols only: a symbol goes into JSON text and terminals.
std::string Printable(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c < 0x20 || c > 0x7e; }, '?');
  return text;
}

// The two calls are treated differently: a failed symbol has a fallback, while failed decimals set
// `problem`, since amounts cannot be scaled without them and the token's pools must go.
TokenInfo ReadToken(const Address& token, const Reads& reads, std::size_t decimalsCall,
                    std::size_t symbolCall) {
  TokenInfo info;
  auto symbol = reads.Data(symbolCall);
  std::optional<std::string> decoded = symbol ? DecodeSymbol(*symbol) : std::nullopt;
  // A token without a symbol is named by its address, which the market finds it by anyway.
  info.symbol = decoded ? Printable(std::move(*decoded)) : token.Hex();
  auto decimals = reads.Data(decimalsCall);
  if (!decimals) {
    info.problem = fmt::format("decimals() failed: {}", decimals.error().Message());
    return info;
  }
  auto value = AbiReader(*decimals).Word(0);
  if (!value) {
    info.problem = fmt::format("decimals(): {}", value.error().Message());
  } else if (*value > U256(255)) {
    // The contract answers with a full 256-bit word, so the range is checked before the cast to 8
    // bits; 256 would otherwise become 0.
    info.problem = fmt::format("decimals() is {}, above 255", platform::ToDecimalString(*value));
  } else {
    info.decimals = static_cast<std::uint8_t>(value->limb[0]);
  }
  return info;
}

// What the sync learns of a pool before its ticks.
struct PoolRead {
  // `problem` holds the first reason to leave the pool out. Once it is set the later stages skip
  // the pool, and the remaining fields may still have their defaults.
  PoolFamily family = PoolFamily::kConstantProduct;
  Address address;
  Address token0;
  Address token1;
  std::optional<std::string> problem;
  // constant product
  U256 reserve0;
  U256 reserve1;
  // concentrated
  U256 sqrtPriceX96;
  std::int32_t tick = 0;
  U256 liquidity;
  std::uint32_t fee = 0;
  std::int32_t tickSpacing = 0;
  // Real tick numbers, already multiplied by the spacing, in rising order; `ticks` gets one JSON
  // object for each of them in the same order.
  std::vector<std::int32_t> initialized;
  std::vector<Json> ticks;
  // Index of the pool's first call in stage 1; its other calls follow directly after it.
  std::size_t firstCall = 0;
};

// Stores the value, or records why there is none. An earlier problem wins and makes further calls
// do nothing, so a run of Takes needs no checks in between and the warning names the first
// failure. On failure `into` keeps its old value.
template <class T>
bool Take(PoolRead& pool, std::string_view what, Result<T> value, T& into) {
  if (pool.problem) return false;
  if (!value) {
    pool.problem = fmt::format("{}: {}", what, value.error().Message());
    return false;
  }
  into = std::move(*value);
  return true;
}

// Fetches a call's bytes and hands them to `read`, merging a failed call and a failed decoding
// into one Result. The return type is that of `read`, found without running it. The bytes are
// local, so the decoded value must own its data.
template <class Read>
auto Decode(const Reads& reads, std::size_t call, Read read) -> decltype(read(AbiReader(Bytes()))) {
  auto data = reads.Data(call);
  if (!data) return data.error();
  return read(AbiReader(*data));
}

// Division rounded down, where C++ rounds toward zero. For -1 and 256 the quotient is 0 and the
// remainder -1; the signs differ, so 1 is taken off and the answer is -1. Plain division would put
// negative ticks into the wrong bitmap word. `b` must not be 0.
std::int32_t FloorDiv(std::int32_t a, std::int32_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

Result<Address> CreatedPool(PoolFamily family, const Json& log) {
  // The presence test must come first, because operator[] on a const Json requires the key to
  // exist. Topics are not examined: the query's filter has already selected the event for the
  // family.
  if (!log.is_object() || !log.contains("data") || !log["data"].is_string()) {
    return Error("log without data");
  }
  auto data = FromHex(log["data"].get_ref<const std::string&>());
  if (!data) return data.error();
  // The pair's address is the data's first word, the concentrated pool's its second (after
  // the tick spacing).
  return AbiReader(*data).Address(family == PoolFamily::kConstantProduct ? 0 : 1);
}

Result<SyncSource> ParseSyncSource(std::string_view text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos)
    return Errorf("source must be FAMILY=ADDRESS[@FROM_BLOCK]: {}", text);
  auto family = FamilyFromKind(text.substr(0, equals));
  if (!family) return family.error();
  std::string_view rest = text.substr(equals + 1);
  SyncSource source;
  source.family = *family;
  // Without "@" the block stays 0 and the whole rest is the address. A bare trailing "@" leaves an
  // empty block text, which BlockNumber refuses.
  if (const std::size_t at = rest.find('@'); at != std::string_view::npos) {
    auto from = BlockNumber(rest.substr(at + 1));
    if (!from) return from.error();
    source.fromBlock = *from;
    rest = rest.substr(0, at);
  }
  auto address = StrictAddress(rest);
  if (!address) return address.error();
  source.factory = *address;
  return source;
}

Result<PoolRef> ParsePoolRef(std::string_view text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return Errorf("pool must be FAMILY=ADDRESS: {}", text);
  auto family = FamilyFromKind(text.substr(0, equals));
  if (!family) return family.error();
  // No "@FROM_BLOCK" is split off here, so such a suffix makes the address too long and is
  // reported as an invalid address.
  auto address = StrictAddress(text.substr(equals + 1));
  if (!address) return address.error();
  return PoolRef{*family, *address};
}

// Phases run strictly in order because each needs answers from the one before: tokens and spacing
// tell which decimals and bitmap words to ask for, and the words tell which ticks to ask for.
Result<SyncResult> Sync(const RpcClient& client, const SyncOptions& options) {
  SyncSummary summary;
  // The block, and the chain it belongs to.
  const Json tag = options.block ? Json(Hex64(*options.block)) : Json("latest");
  // The answers are used by position: 0 is the chain id, 1 the block, 2 the node's height, which
  // serves only the error message. The `false` asks for transaction hashes instead of full
  // transactions.
  std::vector<RpcRequest> head = {{"eth_chainId", Json::array()},
                                  {"eth_getBlockByNumber", Json::array({tag, false})},
                                  {"eth_blockNumber", Json::array()}};
  auto answers = client.Batch(head);
  for (auto& answer : answers) {
    if (!answer) return answer.error();
  }
  auto chainId = QuantityU64(*answers[0], "eth_chainId");
  if (!chainId) return chainId.error();
  auto latest = QuantityU64(*answers[2], "eth_blockNumber");
  if (!latest) return latest.error();
  if (answers[1]->is_null()) {
    return Errorf("block {} is not there yet (the node is at {})", options.block.value_or(0),
                  *latest);
  }
  const Json& blockObject = *answers[1];
  // The number is taken from the block object and not from eth_blockNumber: the chain can advance
  // between two calls, and number and hash must describe the same block.
  auto number = QuantityU64(blockObject.value("number", Json()), "eth_getBlockByNumber: number");
  if (!number) return number.error();
  if (!blockObject.contains("hash") || !blockObject["hash"].is_string()) {
    return Error("eth_getBlockByNumber: block without a hash");
  }
  ChainHeader chain{*chainId, *number, blockObject["hash"].get<std::string>()};

  // A factory is a contract: an address without code is a mistake, not an empty market.
  std::vector<RpcRequest> codes;
  for (const SyncSource& source : options.sources) {
    codes.push_back({"eth_getCode", Json::array({source.factory.Hex(), Hex64(chain.block)})});
  }
  auto code = client.Batch(codes);
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (!code[i]) return Error::Wrap(SourceName(options.sources[i]), code[i].error());
    // "0x" is empty bytecode, which a node gives for an address that holds no contract at that
    // block.
    if (*code[i] == "0x")
      return Errorf("{}: no contract at the address at block {}", SourceName(options.sources[i]),
                    chain.block);
  }

  auto discovered = Discover(client, options, chain.block, summary);
  if (!discovered) return discovered.error();
  std::vector<PoolRead> pools;
  std::set<Address, ByBytes> seen;
  const auto addPool = [&](PoolFamily family, const Address& address) {
    // The first entry for an address wins. Discovered pools are added before the listed ones, so a
    // pool found through its factory keeps the factory's family even if the list names another.
    if (!seen.insert(address).second) return;
    PoolRead& pool = pools.emplace_back();
    pool.family = family;
    pool.address = address;
  };
  for (const Discovered& d : *discovered) addPool(d.family, d.address);
  for (const PoolRef& p : options.pools) addPool(p.family, p.address);

  // Every read pinned to the block's hash; a node that refuses that form gets the number,
  // and the hash is checked again at the end.
  Json blockTag = Json{{"blockHash", chain.hash}};
  if (!pools.empty()) {
    // One cheap call settles the tag form for all stages. Its empty options carry no progress
    // callback, so the probe is not reported.
    Reads probe;
    probe.Add(pools.front().address, "token0()");
    probe.Run(client, blockTag, summary, {}, "probe");
    // A revert shows that the node accepted the tag and ran the contract, so the hash form stays.
    // A transport failure ends the sync, and any other node error switches to the block number.
    if (auto data = probe.Data(0); !data && !IsRevert(data.error())) {
      if (IsNodeFailure(data.error())) return data.error();
      blockTag = Json(Hex64(chain.block));
    }
  }

  // Stage 1: what each pool is.
  Reads first;
  for (PoolRead& pool : pools) {
    // Offsets from here are 0 for token0 and 1 for token1. A pair then has getReserves at 2; a
    // concentrated pool has slot0 at 2, liquidity at 3, fee at 4 and tickSpacing at 5. The
    // decoding below and the counts 3 and 6 after it depend on this layout.
    pool.firstCall = first.Size();
    first.Add(pool.address, "token0()");
    first.Add(pool.address, "token1()");
    if (pool.family == PoolFamily::kConstantProduct) {
      first.Add(pool.address, "getReserves()");
    } else {
      first.Add(pool.address, "slot0()");
      first.Add(pool.address, "liquidity()");
      first.Add(pool.address, "fee()");
      first.Add(pool.address, "tickSpacing()");
    }
  }
  first.Run(client, blockTag, summary, options, "pools");
  for (PoolRead& pool : pools) {
    const std::size_t c = pool.firstCall;
    Take(pool, "token0()", Decode(first, c, [](const AbiReader& r) { return r.Address(0); }),
         pool.token0);
    Take(pool, "token1()", Decode(first, c + 1, [](const AbiReader& r) { return r.Address(0); }),
         pool.token1);
    if (pool.family == PoolFamily::kConstantProduct) {
      // Both reserves come from the same call, words 0 and 1 of one answer, so they belong to the
      // same state of the pair.
      Take(pool, "getReserves()",
           Decode(first, c + 2, [](const AbiReader& r) { return r.Uint(0, 112); }), pool.reserve0);
      Take(pool, "getReserves()",
           Decode(first, c + 2, [](const AbiReader& r) { return r.Uint(1, 112); }), pool.reserve1);
      continue;
    }
    Take(pool, "slot0()", Decode(first, c + 2, [](const AbiReader& r) { return r.Uint(0, 160); }),
         pool.sqrtPriceX96);
    Take(pool, "slot0()", Decode(first, c + 2, [](const AbiReader& r) { return r.Int24(1); }),
         pool.tick);
    Take(pool, "liquidity()",
         Decode(first, c + 3, [](const AbiReader& r) { return r.Uint(0, 128); }), pool.liquidity);
    // Take needs a target of the decoder's own type, hence the detour through U256; a 24-bit fee
    // fits the 32-bit field.
    U256 fee;
    if (Take(pool, "fee()", Decode(first, c + 4, [](const AbiReader& r) { return r.Uint(0, 24); }),
             fee)) {
      pool.fee = static_cast<std::uint32_t>(fee.limb[0]);
    }
    // The spacing is a divisor in stage 2, so zero must be stopped here, and a negative one would
    // turn the word range around. Take returns false for a pool that already has a problem, which
    // keeps the first reason.
    if (Take(pool, "tickSpacing()",
             Decode(first, c + 5, [](const AbiReader& r) { return r.Int24(0); }),
             pool.tickSpacing) &&
        pool.tickSpacing <= 0) {
      pool.problem = fmt::format("tickSpacing() is {}", pool.tickSpacing);
    }
  }
  for (const PoolRead& pool : pools) {
    if (!pool.problem) continue;
    // A node that fails (rather than a contract that reverts) fails the whole sync.
    for (std::size_t c = pool.firstCall;
         c < pool.firstCall + (pool.family == PoolFamily::kConstantProduct ? 3 : 6); ++c) {
      // Scanning only pools with a problem is enough, since a failed call always leaves one
      // through Take. Without this pass an outage would look like a set of broken pools and yield
      // a smaller market.
      if (auto data = first.Data(c); !data && IsNodeFailure(data.error())) return data.error();
    }
  }

  // Stage 2: the tokens, and the bitmap words of every concentrated pool.
  Reads second;
  // Indices of the decimals and symbol calls by token. Many pools share a token, and the map makes
  // sure it is asked about once.
  std::map<Address, std::pair<std::size_t, std::size_t>, ByBytes> tokenCalls;
  for (const PoolRead& pool : pools) {
    if (pool.problem) continue;
    for (const Address& token : {pool.token0, pool.token1}) {
      if (tokenCalls.contains(token)) continue;
      const std::size_t decimals = second.Add(token, "decimals()");
      const std::size_t symbol = second.Add(token, "symbol()");
      tokenCalls.emplace(token, std::make_pair(decimals, symbol));
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> wordCalls(pools.size());  // first, count
  for (std::size_t p = 0; p < pools.size(); ++p) {
    const PoolRead& pool = pools[p];
    if (pool.problem || pool.family != PoolFamily::kConcentrated) continue;
    // The spacing compresses the tick and 256 compressed ticks share a word, rounding down both
    // times. Spacing 60 gives compressed ticks -14788 to 14787 and words -58 to 57, which is 116
    // calls; spacing 1 gives words -3466 to 3465, which is 6932 calls.
    const std::int32_t minWord = FloorDiv(FloorDiv(kMinTick, pool.tickSpacing), 256);
    const std::int32_t maxWord = FloorDiv(FloorDiv(kMaxTick, pool.tickSpacing), 256);
    wordCalls[p] = {second.Size(), static_cast<std::size_t>(maxWord - minWord + 1)};
    for (std::int32_t word = minWord; word <= maxWord; ++word) {
      second.Add(pool.address, "tickBitmap(int16)", {AbiValue::Int(std::int64_t{word})});
    }
  }
  second.Run(client, blockTag, summary, options, "tokens and tick words");
  for (std::size_t c = 0; c < second.Size(); ++c) {
    // Checked before decoding, so that a lost connection is not written down as a fault of a token
    // or pool.
    if (auto data = second.Data(c); !data && IsNodeFailure(data.error())) return data.error();
  }
  std::map<Address, TokenInfo, ByBytes> tokens;
  for (const auto& [token, calls] : tokenCalls)
    tokens.emplace(token, ReadToken(token, second, calls.first, calls.second));

  for (std::size_t p = 0; p < pools.size(); ++p) {
    PoolRead& pool = pools[p];
    if (pool.problem || pool.family != PoolFamily::kConcentrated) continue;
    // Must be the same formula as where the calls were queued: answer `w` is taken to be word
    // minWord + w.
    const std::int32_t minWord = FloorDiv(FloorDiv(kMinTick, pool.tickSpacing), 256);
    for (std::size_t w = 0; w < wordCalls[p].second && !pool.problem; ++w) {
      U256 bits;
      // One unreadable word drops the whole pool, because a missing tick would make the liquidity
      // wrong beyond it.
      if (!Take(
              pool, "tickBitmap(int16)",
              Decode(second, wordCalls[p].first + w, [](const AbiReader& r) { return r.Word(0); }),
              bits))
        break;
      for (unsigned bit = 0; bit < 256; ++bit) {
        if (((bits >> bit).limb[0] & 1U) == 0) continue;
        // Undoes the compression. With spacing 60 and minWord -58, w = 57 is word -1; bit 255
        // there is compressed tick -256 + 255 = -1, so the tick is -60.
        const std::int32_t compressed =
            (minWord + static_cast<std::int32_t>(w)) * 256 + static_cast<std::int32_t>(bit);
        pool.initialized.push_back(compressed * pool.tickSpacing);
      }
    }
  }

  // Stage 3: every initialized tick.
  Reads third;
  std::vector<std::size_t> tickCalls(pools.size());
  for (std::size_t p = 0; p < pools.size(); ++p) {
    // Call tickCalls[p] + t answers for initialized[t]. Constant product pools have no initialized
    // ticks and add nothing.
    tickCalls[p] = third.Size();
    if (pools[p].problem) continue;
    for (const std::int32_t tick : pools[p].initialized) {
      third.Add(pools[p].address, "ticks(int24)", {AbiValue::Int(std::int64_t{tick})});
    }
  }
  third.Run(client, blockTag, summary, options, "ticks");
  for (std::size_t c = 0; c < third.Size(); ++c) {
    if (auto data = third.Data(c); !data && IsNodeFailure(data.error())) return data.error();
  }
  for (std::size_t p = 0; p < pools.size(); ++p) {
    PoolRead& pool = pools[p];
    if (pool.problem) continue;
    for (std::size_t t = 0; t < pool.initialized.size() && !pool.problem; ++t) {
      U256 gross;
      pools::Int256 net;
      // Word 0 is the gross liquidity, unsigned, and word 1 the net change, signed because
      // crossing a tick can add or remove liquidity.
      if (!Take(pool, "ticks(int24)",
                Decode(third, tickCalls[p] + t, [](const AbiReader& r) { return r.Uint(0, 128); }),
                gross))
        break;
      if (!Take(pool, "ticks(int24)",
                Decode(third, tickCalls[p] + t, [](const AbiReader& r) { return r.Int128(1); }),
                net))
        break;
      // Decimal strings, since 128-bit amounts do not fit the 64-bit integers of the JSON library.
      pool.ticks.push_back({{"tick", pool.initialized[t]},
                            {"liquidityNet", pools::ToDecimalString(net)},
                            {"liquidityGross", platform::ToDecimalString(gross)}});
    }
  }

  // The hash again: a reorg while reading would mix two states under one name.
  auto again = client.Call("eth_getBlockByNumber", Json::array({Hex64(chain.block), false}));
  if (!again) return again.error();
  // Needed even when the eth_call reads were pinned by hash: the log and code queries name blocks
  // by number only. A null answer, meaning the block is gone, fails here too.
  if (!again->is_object() || again->value("hash", Json()) != chain.hash) {
    return Errorf("block {} changed while it was read: its hash is no longer {}", chain.block,
                  chain.hash);
  }

  // The file: the chain line, the tokens of the pools kept, then the pools.
  std::vector<std::string> poolLines;
  std::set<Address, ByBytes> used;
  for (PoolRead& pool : pools) {
    for (const Address& token : {pool.token0, pool.token1}) {
      if (pool.problem) break;
      const auto it = tokens.find(token);
      // A token's problem becomes the problem of the pools that hold it; the break above then
      // skips the second token, so the first reason is kept.
      if (it != tokens.end() && it->second.problem)
        pool.problem = fmt::format("token {}: {}", token.Hex(), *it->second.problem);
    }
    Json object;
    if (!pool.problem) {
      object = {{"address", pool.address.Hex()},
                {"family", arbitrage::FamilyName(pool.family)},
                {"token0", pool.token0.Hex()},
                {"token1", pool.token1.Hex()}};
      if (pool.family == PoolFamily::kConstantProduct) {
        object["reserve0"] = platform::ToDecimalString(pool.reserve0);
        object["reserve1"] = platform::ToDecimalString(pool.reserve1);
        object["feeBps"] = kPairFeeBps;
      } else {
        object["fee"] = pool.fee;
        object["tickSpacing"] = pool.tickSpacing;
        object["sqrtPriceX96"] = platform::ToDecimalString(pool.sqrtPriceX96);
        object["tick"] = pool.tick;
        object["liquidity"] = platform::ToDecimalString(pool.liquidity);
        object["ticks"] = pool.ticks;
      }
      const std::string line = Json{{"pool", object}}.dump();
      // The market's own checks: an empty pair or a pool not yet initialized is left out.
      if (auto parsed = arbitrage::ParseMarketLine(line); !parsed) {
        pool.problem = parsed.error().Message();
      } else {
        poolLines.push_back(line);
      }
    }
    if (pool.problem) {
      // A pool is counted either here or in summary.pools, never in both.
      ++summary.skippedPools;
      summary.leftOut.push_back({pool.family, pool.address});
      summary.warnings.push_back(
          fmt::format("pool {} left out: {}", pool.address.Hex(), *pool.problem));
      continue;
    }
    ++summary.pools;
    summary.ticks += pool.ticks.size();
    // Filled only for pools that passed, so tokens used solely by dropped pools are not written.
    // The set's byte order also fixes the order of the token lines.
    used.insert(pool.token0);
    used.insert(pool.token1);
  }
  std::string text =
      Json{{"chain", {{"chainId", chain.chainId}, {"block", chain.block}, {"hash", chain.hash}}}}
          .dump();
  text += '\n';
  for (const Address& token : used) {
    // at() cannot miss: a kept pool had no problem when stage 2 queued its calls, so both its
    // tokens were read.
    const TokenInfo& info = tokens.at(token);
    text += Json{{"token",
                  {{"address", token.Hex()}, {"symbol", info.symbol}, {"decimals", info.decimals}}}}
                .dump();
    text += '\n';
    ++summary.tokens;
  }
  for (const std::string& line : poolLines) {
    text += line;
    text += '\n';
  }
  // The market is parsed from the finished text and not built from the reads, so the returned
  // object and the text agree.
  auto market = arbitrage::Market::FromJsonLines(text);
  if (!market) return Error::Wrap("the market read", market.error());
  return SyncResult{std::move(chain), std::move(text), *std::move(market), std::move(summary)};
}

platform::Result<void> WriteFileAtomically(const std::string& path, std::string_view text) {
  // Beside the target, so both names are on the same file system, which rename needs. The process
  // id keeps two processes from writing to the same temporary file.
  const std::string temporary = fmt::format("{}.tmp.{}", path, ::getpid());
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return Errorf("cannot write {}: {}", path, std::strerror(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fflush hands the buffered bytes to the system and fsync pushes them to the disk. Both come
  // before the rename, so a crash does not leave the final name on a file whose data was never
  // stored.
  const bool flushed = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
  // A statement of its own, so the file is closed even when writing or flushing failed; closing
  // can itself report a write error.
  const bool closed = std::fclose(file) == 0;
  // The rename is reached only when all three steps succeeded, so after a failure the old file is
  // still in place.
  if (!written || !flushed || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    // Copied before std::remove, which may change errno.
    const std::string reason = std::strerror(errno);
    std::remove(temporary.c_str());
    return Errorf("cannot write {}: {}", path, reason);
  }
  return {};
}

}  // namespace arbmath::chain
