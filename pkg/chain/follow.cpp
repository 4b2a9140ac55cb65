/*
 * Keeps a market in step with the chain, at most one block for each call of Step. Make loads the
 * market text and checks that the node is on the same chain; Step then compares the node's head
 * with the held tip and applies the next block, undoes the last one, or reads the whole market
 * again when no undo is left. Apply gathers changes in copies and commits them at its end with an
 * Undo in history_, which RollBack takes back. leftOut_ holds pools to be read whole when they
 * next log, foreign_ those that need no further question.
 */
#include "pkg/chain/follow.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pkg/chain/abi.hpp"
#include "pkg/chain/events.hpp"

namespace arbmath::chain {

namespace {

using arbitrage::PoolFamily;
using platform::Error;
using platform::Errorf;

// Apply asks the node for these topics only, so an event handled below but absent here would never
// arrive.
constexpr std::string_view kLogTopics[] = {kSyncTopic,       kSwapTopic,       kMintTopic,
                                           kBurnTopic,       kInitializeTopic, kPairCreatedTopic,
                                           kPoolCreatedTopic};

Result<std::uint64_t> Quantity(const Json& object, const char* key) {
  // Anything but an object yields null, so it fails with the same message as a missing key.
  const Json value = object.is_object() ? object.value(key, Json()) : Json();
  if (!value.is_string()) return Errorf("{}: expected a hex quantity", key);
  auto quantity = QuantityFromHex(value.get_ref<const std::string&>());
  if (!quantity) return Error::Wrap(key, quantity.error());
  // Only after this check is the lowest limb the whole value.
  if (platform::BitLength(*quantity) > 64) return Errorf("{}: exceeds 64 bits", key);
  return quantity->limb[0];
}

Result<std::string> Text(const Json& object, const char* key) {
  // The key has to be looked for first, since reading a missing key of a const object is
  // undefined.
  if (!object.is_object() || !object.contains(key) || !object[key].is_string())
    return Errorf("{}: expected text", key);
  return object[key].get<std::string>();
}

// The key a pool or token is held by, whatever the case of the text that named it.
Result<std::string> AddressKey(const Json& object) {
  auto text = Text(object, "address");
  if (!text) return text.error();
  constexpr std::string_view kHex = "0123456789abcdefABCDEF";
  // "0x" and 40 digits make 42 characters. Node answers and market lines both come through here,
  // so bad text becomes an error before it is parsed.
  if (text->size() != 42 || !text->starts_with("0x") ||
      text->find_first_not_of(kHex, 2) != std::string::npos) {
    return Errorf("invalid address: {}", *text);
  }
  // The maps are searched with Hex() of an address elsewhere, so every key has to take that same
  // form.
  return types::ParseAddress(*text).Hex();
}

struct BlockHead {
  std::uint64_t number = 0;
  std::string hash;
  std::string parentHash;
};

// A block as eth_getBlockByNumber gives it; nothing for a block not there yet.
Result<std::optional<BlockHead>> GetBlock(const RpcClient& client, const Json& tag) {
  // The `false` asks for transaction hashes instead of whole transactions, which are not needed
  // here.
  auto block = client.Call("eth_getBlockByNumber", Json::array({tag, false}));
  if (!block) return block.error();
  if (block->is_null()) return std::optional<BlockHead>();
  auto number = Quantity(*block, "number");
  if (!number) return Error::Wrap("eth_getBlockByNumber", number.error());
  auto hash = Text(*block, "hash");
  auto parent = Text(*block, "parentHash");
  if (!hash || !parent) return Error("eth_getBlockByNumber: block without its hashes");
  return std::optional<BlockHead>(BlockHead{*number, *hash, *parent});
}

// Moves the ticks out of the JSON into a map by index, so that a change of liquidity can find them
// directly; PoolLine writes them back. The remaining fields stay as they were read, known to this
// code or not.
Result<Follower::Pool> PoolOfObject(const Json& object) {
  Follower::Pool pool;
  pool.fields = object;
  if (!object.contains("ticks")) return pool;
  pool.fields.erase("ticks");
  for (const Json& tick : object["ticks"]) {
    auto net = Text(tick, "liquidityNet");
    auto gross = Text(tick, "liquidityGross");
    if (!net || !gross || !tick.contains("tick") || !tick["tick"].is_number_integer())
      return Error("a tick without its fields");
    auto netValue = pools::Int256FromDecimal(*net);
    auto grossValue = platform::U256FromDecimal(*gross);
    if (!netValue || !grossValue) return Error("a tick's liquidity is not decimal");
    // If an index appears twice, the later entry replaces the earlier.
    pool.ticks[tick["tick"].get<std::int32_t>()] = Follower::Tick{*netValue, *grossValue};
  }
  return pool;
}

Result<U256> DecimalField(const Json& fields, const char* key) {
  auto text = Text(fields, key);
  if (!text) return text.error();
  return platform::U256FromDecimal(*text);
}

// A topic read as the word it is.
Result<std::int32_t> TopicInt24(const Json& topics, std::size_t index) {
  // Positions count the event's own signature as topic 0, so the first indexed argument is topic
  // 1.
  if (!topics.is_array() || topics.size() <= index || !topics[index].is_string())
    return Errorf("topic {} missing", index);
  auto word = FromHex(topics[index].get_ref<const std::string&>());
  if (!word) return word.error();
  return AbiReader(*word).Int24(0);
}

// A change of liquidity over [lower, upper), as the pool's own position update makes it.
Result<void> ChangeLiquidity(Follower::Pool& pool, std::int32_t lower, std::int32_t upper,
                             const U256& amount, bool add) {
  if (amount.IsZero()) return {};  // a burn of nothing only collects fees
  // A failure at the upper end leaves the lower end already changed. That does no harm because
  // Apply passes a copy and drops it on error.
  for (const std::int32_t index : {lower, upper}) {
    // A tick not held yet starts at zero. For a burn that means its gross is below any amount, so
    // the check below refuses it.
    Follower::Tick& tick = pool.ticks[index];
    if (!add && tick.gross < amount) return Errorf("a burn of more than tick {} holds", index);
    tick.gross = add ? tick.gross + amount : tick.gross - amount;
    // The lower end adds its liquidity on the way up, the upper end takes it off.
    const bool plus = (index == lower) == add;
    // `bits` is in two's complement, so the same arithmetic serves negative values. A mint of 100
    // over [-60, 60) adds 100 to the net of tick -60 and takes 100 from that of tick 60; the
    // matching burn reverses both.
    tick.net.bits = plus ? tick.net.bits + amount : tick.net.bits - amount;
    // A tick that no position uses any more is dropped, so it is not written out. `tick` refers
    // into the map and must not be used after this.
    if (tick.gross.IsZero()) pool.ticks.erase(index);
  }
  const std::int32_t current = pool.fields.value("tick", 0);
  // Only a range that holds the current tick counts towards the active liquidity. With [-60, 60),
  // tick -60 is inside and tick 60 is not.
  if (lower <= current && current < upper) {
    auto liquidity = DecimalField(pool.fields, "liquidity");
    if (!liquidity) return liquidity.error();
    if (!add && *liquidity < amount) return Error("a burn of more than the pool's liquidity");
    pool.fields["liquidity"] =
        platform::ToDecimalString(add ? *liquidity + amount : *liquidity - amount);
  }
  return {};
}

// Picks the change by the pool's family and the topic. A topic that means nothing to the pool
// leaves it as it is without an error, but the log's data must be valid hexadecimal even then.
Result<void> ApplyLog(Follower::Pool& pool, std::string_view topic, const Json& log) {
  auto dataText = Text(log, "data");
  if (!dataText) return dataText.error();
  auto data = FromHex(*dataText);
  if (!data) return data.error();
  const AbiReader reader(*data);
  const Json topics = log.value("topics", Json());
  const bool pair = pool.fields.value("family", "") == "constant_product";
  if (pair && topic == kSyncTopic) {
    // Both reserves are read before either is stored. The event carries totals, not differences,
    // so they replace the old values.
    auto r0 = reader.Uint(0, 112);
    auto r1 = reader.Uint(1, 112);
    if (!r0) return r0.error();
    if (!r1) return r1.error();
    pool.fields["reserve0"] = platform::ToDecimalString(*r0);
    pool.fields["reserve1"] = platform::ToDecimalString(*r1);
    return {};
  }
  // A pair has no ticks, so it must not reach the events below.
  if (pair) return {};
  if (topic == kSwapTopic) {
    // Words 0 and 1 are the amounts swapped. They are passed over because the log also gives the
    // resulting price, liquidity and tick, which replace the held ones.
    auto price = reader.Uint(2, 160);
    auto liquidity = reader.Uint(3, 128);
    auto tick = reader.Int24(4);
    if (!price) return price.error();
    if (!liquidity) return liquidity.error();
    if (!tick) return tick.error();
    pool.fields["sqrtPriceX96"] = platform::ToDecimalString(*price);
    pool.fields["liquidity"] = platform::ToDecimalString(*liquidity);
    pool.fields["tick"] = *tick;
    return {};
  }
  if (topic != kMintTopic && topic != kBurnTopic) return {};
  const bool mint = topic == kMintTopic;
  auto lower = TopicInt24(topics, 2);
  auto upper = TopicInt24(topics, 3);
  // In a mint the sender is not indexed and fills word 0, which moves the amount to word 1; a
  // burn's data starts with the amount. The ticks are topics 2 and 3 in both.
  auto amount = reader.Uint(mint ? 1 : 0, 128);
  if (!lower) return lower.error();
  if (!upper) return upper.error();
  if (!amount) return amount.error();
  return ChangeLiquidity(pool, *lower, *upper, *amount, mint);
}

std::string ChainLine(const ChainHeader& chain) {
  return Json{{"chain", {{"chainId", chain.chainId}, {"block", chain.block}, {"hash", chain.hash}}}}
      .dump();
}

}  // namespace

Result<Follower> Follower::Make(const RpcClient& client, SyncOptions options,
                                std::string_view marketJsonLines,
                                const std::vector<PoolRef>& leftOut) {
  Follower follower(client, std::move(options));
  // Loading comes first: the checks below need the market's chain id and the pools it holds.
  if (auto loaded = follower.Load(marketJsonLines); !loaded) return loaded.error();
  auto chainId = client.Call("eth_chainId");
  if (!chainId) return chainId.error();
  // The node answers with a bare string, so it is wrapped in an object for Quantity to read.
  auto id = Quantity(Json{{"id", *chainId}}, "id");
  if (!id) return Error::Wrap("eth_chainId", id.error());
  if (*id != follower.chain_.chainId)
    return Errorf("the market is of chain {}, the node's is {}", follower.chain_.chainId, *id);
  for (const PoolRef& pool : leftOut) follower.leftOut_[pool.address.Hex()] = pool.family;
  // The pools named directly that the file lacks were left out of it.
  for (const PoolRef& pool : follower.options_.pools) {
    if (!follower.pools_.contains(pool.address.Hex()))
      follower.leftOut_[pool.address.Hex()] = pool.family;
  }
  return follower;
}

Result<void> Follower::Load(std::string_view marketJsonLines) {
  // The text is gone through twice: Market checks it as a whole, then the loop below keeps each
  // line's JSON, so that pools can be edited and written out again.
  auto market = arbitrage::Market::FromJsonLines(marketJsonLines);
  if (!market) return market.error();
  if (!market->Chain()) return Error("the market has no chain line");
  chain_ = *market->Chain();
  // Nothing is cleared until the market has parsed and shown its chain line, so a text refused
  // above leaves the held state alone.
  tokens_.clear();
  pools_.clear();
  for (std::string_view rest = marketJsonLines; !rest.empty();) {
    // A last line without a newline makes find return npos, which is cut to the length left. For
    // "a\nb" the first round removes 2 characters, the second 1, and the loop ends.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const Json line = Json::parse(rest.substr(0, end), nullptr, false);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // Parsing without exceptions turns a bad line into a discarded value, which is no object and
    // is skipped like a blank line.
    if (!line.is_object()) continue;
    for (const char* kind : {"token", "pool"}) {
      if (!line.contains(kind)) continue;
      auto key = AddressKey(line[kind]);
      if (!key) return key.error();
      if (*kind == 't') {
        // Tokens are kept as finished text because no event changes them.
        tokens_[*key] = line.dump();
        continue;
      }
      auto pool = PoolOfObject(line[kind]);
      if (!pool) return Error::Wrap(fmt::format("pool {}", *key), pool.error());
      pools_[*key] = *std::move(pool);
    }
  }
  return {};
}

std::string Follower::PoolLine(const std::string& key) const {
  const Pool& pool = pools_.at(key);
  Json object = pool.fields;
  // A concentrated pool gets its "ticks" list even when that is empty. The key must be held, since
  // at() throws otherwise.
  if (object.value("family", "") == "concentrated") {
    Json ticks = Json::array();
    for (const auto& [index, tick] : pool.ticks) {
      ticks.push_back({{"tick", index},
                       {"liquidityNet", pools::ToDecimalString(tick.net)},
                       {"liquidityGross", platform::ToDecimalString(tick.gross)}});
    }
    object["ticks"] = std::move(ticks);
  }
  return Json{{"pool", object}}.dump();
}

std::string Follower::MarketJsonLines() const {
  std::string text = ChainLine(chain_) + '\n';
  for (const auto& [key, line] : tokens_) text += line + '\n';
  for (const auto& [key, pool] : pools_) text += PoolLine(key) + '\n';
  return text;
}

// An empty result means there is nothing to do for now. A caller that is several blocks behind has
// to call again until it gets one.
Result<std::optional<FollowStep>> Follower::Step() {
  auto head = GetBlock(*client_, "latest");
  if (!head) return head.error();
  if (!*head || (*head)->hash == chain_.hash) return std::optional<FollowStep>();
  if ((*head)->number > chain_.block) {
    // Blocks are taken one by one: with the tip at 100 and the head at 103, block 101 is fetched.
    // A head that is already the next block is used directly, which saves a request; `head` is
    // moved from then and not read again.
    auto next = (*head)->number == chain_.block + 1
                    ? std::move(head)
                    : GetBlock(*client_, QuantityToHex(U256(chain_.block + 1)));
    if (!next) return next.error();
    // The chain may have become shorter between the two requests; the next call looks again.
    if (!*next) return std::optional<FollowStep>();
    // The parent's hash, not the number, shows that the block builds on what is held. If Apply
    // fails, tip and pools are unchanged, so the next call tries the same block again.
    if ((*next)->parentHash == chain_.hash) {
      const ChainHeader header{chain_.chainId, (*next)->number, (*next)->hash};
      auto step = Apply(header);
      if (!step) return Error::Wrap(fmt::format("block {}", header.block), step.error());
      return std::optional<FollowStep>(*std::move(step));
    }
  }
  // The chain no longer holds our tip: undo it, or read everything again past what is kept.
  if (history_.empty()) {
    auto again = Reread(chain_);
    if (!again) return again.error();
    return std::optional<FollowStep>(*std::move(again));
  }
  return std::optional<FollowStep>(RollBack());
}

// Works in phases: fetch and order the logs, change copies of the pools, read new pools whole,
// then commit. Each error return comes before the commit, and a new step that can fail must stay
// there too.
Result<FollowStep> Follower::Apply(const ChainHeader& next) {
  Json wanted = Json::array();
  for (const std::string_view topic : kLogTopics) wanted.push_back(std::string(topic));
  // Asking by hash ties the logs to this very block, even if another one takes its number
  // meanwhile. The inner list means any of the topics in first position; no address is given, so
  // logs of unrelated contracts arrive and are sorted out below.
  const Json filter = {{"blockHash", next.hash}, {"topics", Json::array({wanted})}};
  auto logs = client_->Call("eth_getLogs", Json::array({filter}));
  if (!logs) return Error::Wrap("eth_getLogs", logs.error());
  if (!logs->is_array()) return Error("eth_getLogs: the node's answer is not a list");
  // Points into `logs`, which must stay unchanged while these entries are in use.
  std::vector<std::pair<std::uint64_t, const Json*>> ordered;
  for (const Json& log : *logs) {
    // A log a reorganisation took back is undone with its block, not applied.
    if (log.is_object() && log.value("removed", false)) continue;
    auto index = Quantity(log, "logIndex");
    if (!index) return Error::Wrap("a log", index.error());
    ordered.emplace_back(*index, &log);
  }
  // Order matters: a later Sync replaces an earlier one, and a mint after a swap must see the tick
  // that swap left.
  std::ranges::sort(ordered, {}, &std::pair<std::uint64_t, const Json*>::first);

  // `changed` holds edited copies of pools, `toRead` the pools to be read whole, and `unknown`
  // addresses whose factory has yet to be asked.
  std::map<std::string, Pool> changed;
  std::map<std::string, PoolFamily> toRead;
  std::set<std::string> unknown;
  for (const auto& entry : ordered) {
    const std::uint64_t index = entry.first;
    const Json* log = entry.second;
    auto key = AddressKey(*log);
    const Json logTopics = log->value("topics", Json());
    if (!key || !logTopics.is_array() || logTopics.empty() || !logTopics[0].is_string())
      return Errorf("log {}: without its address or topics", index);
    const std::string topic = logTopics[0].get<std::string>();
    const auto where = [&](const Error& e) { return Error::Wrap(fmt::format("log {}", index), e); };
    bool created = false;
    for (const SyncSource& source : options_.sources) {
      const std::string_view creation =
          source.family == PoolFamily::kConstantProduct ? kPairCreatedTopic : kPoolCreatedTopic;
      // A creation is logged by the factory, so the log's address is compared with the source and
      // the new pool's address comes out of the log.
      if (source.factory.Hex() != *key || topic != creation) continue;
      auto pool = CreatedPool(source.family, *log);
      if (!pool) return where(pool.error());
      toRead[pool->Hex()] = source.family;
      created = true;
    }
    // A pool to be read whole is read as of the block's end, so applying its logs as well would
    // count them twice.
    if (created || toRead.contains(*key)) continue;
    // Any listed event from a left-out pool is reason enough to try reading it again.
    if (const auto left = leftOut_.find(*key); left != leftOut_.end()) {
      toRead[*key] = left->second;
      continue;
    }
    const auto held = pools_.find(*key);
    if (held == pools_.end()) {
      // A pool's first price or first reserves: maybe one of ours left out of the file.
      if ((topic == kInitializeTopic || topic == kSyncTopic) && !foreign_.contains(*key))
        unknown.insert(*key);
      continue;
    }
    // The first log of a pool copies it; later logs of the block find that copy and build on it.
    Pool& pool = changed.try_emplace(*key, held->second).first->second;
    if (auto applied = ApplyLog(pool, topic, *log); !applied) return where(applied.error());
  }

  auto ours = OurPools(unknown, next);
  if (!ours) return ours.error();
  for (const auto& [key, family] : *ours) {
    if (!toRead.contains(key)) toRead[key] = family;
  }

  FollowStep step;
  step.chain = next;
  std::set<std::string> read;
  std::vector<std::pair<std::string, std::string>> newTokens;
  if (!toRead.empty()) {
    // Pools new to us are read whole at the block's end, which holds the block's logs.
    SyncOptions options;
    // No sources are set, only this block and the pools wanted, so that the rest of the market is
    // not asked for.
    options.block = next.block;
    for (const auto& [key, family] : toRead)
      options.pools.push_back({family, types::ParseAddress(key)});
    auto synced = Sync(*client_, options);
    if (!synced) return Error::Wrap("reading the new pools", synced.error());
    // The block was asked for by number, and a reorganisation could have put another one there.
    // Comparing hashes keeps two branches from being mixed.
    if (synced->chain.hash != next.hash)
      return Errorf("block {} changed while it was read", next.block);
    for (const std::string& warning : synced->summary.warnings) step.warnings.push_back(warning);
    for (std::string_view rest = synced->jsonLines; !rest.empty();) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      const Json line = Json::parse(rest.substr(0, end), nullptr, false);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (line.contains("token")) {
        auto key = AddressKey(line["token"]);
        if (key && !tokens_.contains(*key)) newTokens.emplace_back(*key, line.dump());
      } else if (line.contains("pool")) {
        auto key = AddressKey(line["pool"]);
        auto pool = PoolOfObject(line["pool"]);
        if (!key || !pool) return Error("reading the new pools: a pool line the sync wrote");
        changed[*key] = *std::move(pool);
        // `read` collects each pool the sync dealt with, whether it came back whole or was left
        // out.
        read.insert(*key);
      }
    }
    for (const PoolRef& pool : synced->summary.leftOut) read.insert(pool.address.Hex());
  }

  // Only now, with every log applied, does the state change.
  for (auto& [key, line] : newTokens) {
    step.tokenLines.push_back(line);
    tokens_[key] = std::move(line);
  }
  // Every pool asked for is first marked as left out, then those that came back are unmarked. A
  // pool the sync left out again therefore stays marked and is tried at its next log.
  for (const auto& [key, family] : toRead) leftOut_[key] = family;
  for (const std::string& key : read) {
    if (changed.contains(key)) leftOut_.erase(key);
  }
  // Must be built while chain_ is still the old tip. It keeps the earlier state of each changed
  // pool, or nothing for a pool not held before. New tokens are not recorded, so they survive a
  // rollback.
  Undo undo{chain_, {}};
  for (auto& [key, pool] : changed) {
    const auto held = pools_.find(key);
    undo.replaced.emplace_back(
        key, held == pools_.end() ? std::optional<Pool>() : std::optional<Pool>(held->second));
    pools_[key] = std::move(pool);
    // PoolLine reads from pools_, so the new state has to be stored first.
    step.poolLines.push_back(PoolLine(key));
  }
  // A block that changed no pool gets its entry too, since RollBack takes off exactly one block
  // for each. Beyond kFollowDepth the oldest entry goes, and a deeper reorganisation ends in
  // Reread.
  history_.push_back(std::move(undo));
  if (history_.size() > kFollowDepth) history_.pop_front();
  chain_ = next;
  return step;
}

// Asks each unknown pool for its factory in one batch and returns those whose factory is among the
// sources, with that source's family.
Result<std::map<std::string, PoolFamily>> Follower::OurPools(const std::set<std::string>& unknown,
                                                             const ChainHeader& at) {
  std::map<std::string, PoolFamily> ours;
  if (unknown.empty()) return ours;
  std::vector<RpcRequest> requests;
  requests.reserve(unknown.size());
  const Json call = ToHex(EncodeCall("factory()", {}));
  for (const std::string& key : unknown) {
    requests.push_back(
        {"eth_call", Json::array({{{"to", key}, {"data", call}}, {{"blockHash", at.hash}}})});
  }
  auto answers = client_->Batch(requests);
  // Answers are matched to pools by position, which works because the set is walked in the same
  // order as when the requests were built.
  std::size_t i = 0;
  for (const std::string& key : unknown) {
    const Result<Json>& answer = answers[i++];
    // A revert is an answer: the contract offers no such call, so it counts as foreign. Any other
    // failure is returned, because marking the pool foreign would shut it out of later questions.
    if (!answer && answer.error().Message().find("revert") == std::string::npos)
      return Error::Wrap(fmt::format("factory() of {}", key), answer.error());
    std::optional<std::string> factory;
    if (answer && answer->is_string()) {
      auto data = FromHex(answer->get_ref<const std::string&>());
      auto address = data ? AbiReader(*data).Address(0) : Result<types::Address>(data.error());
      if (address) factory = address->Hex();
    }
    // An answer that is no address leaves `factory` empty, and an empty optional equals no
    // source's address.
    const auto source = std::ranges::find_if(
        options_.sources, [&](const SyncSource& s) { return factory == s.factory.Hex(); });
    if (source == options_.sources.end()) {
      // A pool of another factory stays another's: asked once.
      foreign_.insert(key);
    } else {
      ours[key] = source->family;
    }
  }
  return ours;
}

// Takes back the newest block only and needs a non-empty history, which Step checks.
FollowStep Follower::RollBack() {
  Undo undo = std::move(history_.back());
  history_.pop_back();
  FollowStep step;
  step.chain = undo.chain;
  step.rolledBack = true;
  for (auto& [key, pool] : undo.replaced) {
    if (!pool) {
      // Left out again: the new branch may bring it back, as its creation or first price.
      if (const auto held = pools_.find(key); held != pools_.end()) {
        // The family has to be read before the pool is erased.
        leftOut_[key] = held->second.fields.value("family", "") == "constant_product"
                            ? PoolFamily::kConstantProduct
                            : PoolFamily::kConcentrated;
      }
      pools_.erase(key);
      // chain_ still names the block being undone here, as it is set back only after the loop.
      step.warnings.push_back(fmt::format(
          "pool {}, read in block {}, which the chain took back, is dropped", key, chain_.block));
      continue;
    }
    pools_[key] = std::move(*pool);
    step.poolLines.push_back(PoolLine(key));
  }
  // If this block is off the new branch too, the next Step goes back further. With the tip at 105
  // and 103 the last common block, two steps roll back before the new 104 is applied.
  chain_ = undo.chain;
  return step;
}

Result<FollowStep> Follower::Reread(const ChainHeader& lost) {
  SyncOptions options = options_;
  // A block fixed in the options would tie the new reading to that block, so it is taken out of
  // the copy.
  options.block.reset();
  auto synced = Sync(*client_, options);
  if (!synced) return Error::Wrap("reading the market again", synced.error());
  if (auto loaded = Load(synced->jsonLines); !loaded) return loaded.error();
  // The kept undo entries belong to the abandoned branch and must not be applied to the market
  // just loaded. leftOut_ is rebuilt from the new reading for the same reason, while foreign_
  // stays.
  history_.clear();
  leftOut_.clear();
  for (const PoolRef& pool : synced->summary.leftOut) leftOut_[pool.address.Hex()] = pool.family;
  FollowStep step;
  step.chain = chain_;
  step.rolledBack = true;
  step.warnings = synced->summary.warnings;
  step.warnings.push_back(fmt::format(
      "block {} ({}) is no longer on the chain and no older state is kept: the market was read "
      "again at block {}",
      lost.block, lost.hash, chain_.block));
  // The step carries every token and pool, not a difference, since the new market need not follow
  // from the old one.
  for (const auto& [key, line] : tokens_) step.tokenLines.push_back(line);
  for (const auto& [key, pool] : pools_) step.poolLines.push_back(PoolLine(key));
  return step;
}

}  // namespace arbmath::chain
