/*
 * Builds a market of tokens and pools from JSON lines or from vectors, looks entries up by address
 * or symbol, and derives new markets with one pool added or replaced. Text is parsed line by line
 * into two vectors; Build then checks and indexes them before any Market exists, so a failed check
 * yields only an error. A token or pool is known by its position in its vector, and the indexes
 * map addresses to those positions. The data sits in a State behind a shared pointer, and an
 * update copies the State and swaps pointers in the copy, leaving the earlier market as it was.
 */
#include "pkg/arbitrage/market.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "internal/platform/text.hpp"
#include "internal/platform/unique_keys_json.hpp"
#include "pkg/arbitrage/json_fields.hpp"
#include "pkg/arbitrage/pool_json.hpp"

namespace arbmath::arbitrage {

using json::Json;
using platform::Error;
using platform::Errorf;

namespace {

using AddressIndex = std::unordered_map<Address, std::size_t, AddressHash>;
// Where entry `index` of the tokens or the pools came from ("line 7"), for error messages.
using Origin = std::function<std::string(bool isPool, std::size_t index)>;

Result<Token> TokenFromJson(const Json& object) {
  // Names the field itself because ParseMarketLine passes this error on unwrapped. ChainFromJson
  // leaves the name out, since ParseChainLine adds it.
  if (!object.is_object()) return Error("field \"token\": expected an object");
  json::Fields fields(object);
  auto address = fields.Get<Address>("address", json::AddressFromJson);
  if (!address) return address.error();
  auto symbol = fields.Get<std::string>("symbol", [](const Json& v) -> Result<std::string> {
    if (!v.is_string() || v.get_ref<const std::string&>().empty()) {
      return Error("expected non-empty text");
    }
    return v.get<std::string>();
  });
  if (!symbol) return symbol.error();
  // The range is that of the type, 0 to 255: 256, -1, 18.0 and the text "18" are all errors.
  auto decimals = fields.Get<std::uint8_t>(
      "decimals", [](const Json& v) { return json::IntegerFromJson<std::uint8_t>(v); });
  if (!decimals) return decimals.error();
  if (auto others = fields.CheckNoOthers({"address", "symbol", "decimals"}); !others) {
    return others.error();
  }
  return Token{*address, std::move(*symbol), *decimals};
}

Error At(const Origin& origin, bool isPool, std::size_t index, const Error& inner) {
  // An empty function means the entries have no source lines, as when Make is the caller, and the
  // error goes back unchanged.
  if (!origin) return inner;
  return Error::Wrap(origin(isPool, index), inner);
}

// The first control character of a symbol (C0, DEL, or C1 in UTF-8), which printed in a
// table could end its row and forge another.
std::optional<unsigned> ControlCharacter(std::string_view symbol) noexcept {
  for (std::size_t i = 0; i < symbol.size(); ++i) {
    const auto byte = static_cast<unsigned char>(symbol[i]);
    if (byte < 0x20 || byte == 0x7f) return byte;
    // In UTF-8, U+0080 to U+009F are the byte C2 followed by a byte equal to the code point, so C2
    // 85 is reported as 0x85. The size test comes before the reads of the next byte, because a
    // symbol may end in C2.
    const bool c1 = byte == 0xc2 && i + 1 < symbol.size() &&
                    static_cast<unsigned char>(symbol[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(symbol[i + 1]) <= 0x9f;
    if (c1) return static_cast<unsigned char>(symbol[i + 1]);
  }
  return std::nullopt;
}

// The checks of a pool against the market's tokens: as many as its state trades, declared,
// and no token twice.
Result<bool> CheckPoolTokens(const MarketPool& pool, const AddressIndex& tokenIndex) {
  if (auto counted = CheckTokenCount(pool); !counted) return counted.error();
  for (std::size_t i = 0; i < pool.tokens.size(); ++i) {
    const Address& token = pool.tokens[i];
    if (!tokenIndex.contains(token)) {
      return Errorf("pool {}: token {} is not declared", pool.address.Hex(), token.Hex());
    }
    // Looks only at earlier positions, so each pair is compared once and a repeat is found at its
    // second place.
    for (std::size_t j = 0; j < i; ++j) {
      if (pool.tokens[j] == token) {
        return Errorf("pool {}: token {} appears twice", pool.address.Hex(), token.Hex());
      }
    }
  }
  return true;
}

}  // namespace

std::size_t AddressHash::operator()(const Address& address) const noexcept {
  // The three words of the address (the last one short), folded, then mixed by a 64-bit
  // finalizer so that every byte moves the high bits too, which pick a shard of the pool index.
  std::array<std::uint64_t, 3> words{};
  // The array starts as zeros, so the bytes past the end of the address are the same on every call
  // and equal addresses hash alike. The words follow the machine's byte order, so a hash value is
  // not portable between machines.
  std::memcpy(words.data(), address.Bytes().data(), address.Bytes().size());
  // Without the rotations, two equal words would cancel to zero, and swapping two words would give
  // the same hash.
  std::uint64_t h = words[0] ^ std::rotl(words[1], 21) ^ std::rotl(words[2], 42);
  h = (h ^ (h >> 33)) * 0xff51afd7ed558ccdULL;
  h = (h ^ (h >> 33)) * 0xc4ceb9fe1a85ec53ULL;
  return static_cast<std::size_t>(h ^ (h >> 33));
}

namespace {

Result<ChainHeader> ChainFromJson(const Json& object) {
  if (!object.is_object()) return Error("expected an object");
  json::Fields fields(object);
  auto chainId = fields.Get<std::uint64_t>(
      "chainId", [](const Json& v) { return json::IntegerFromJson<std::uint64_t>(v); });
  if (!chainId) return chainId.error();
  auto block = fields.Get<std::uint64_t>(
      "block", [](const Json& v) { return json::IntegerFromJson<std::uint64_t>(v); });
  if (!block) return block.error();
  auto hash = fields.Get<std::string>("hash", [](const Json& v) -> Result<std::string> {
    constexpr std::string_view kHex = "0123456789abcdefABCDEF";
    const std::string* text = v.is_string() ? &v.get_ref<const std::string&>() : nullptr;
    // The null test must come first, as the others dereference `text`. The length is 2 for the
    // prefix and 64 digits; the prefix is matched in lower case only, so "0X" fails, while the
    // digits may be in either case.
    if (text == nullptr || text->size() != 66 || !text->starts_with("0x") ||
        text->find_first_not_of(kHex, 2) != std::string::npos) {
      return Error("expected 0x and 64 hexadecimal digits");
    }
    // Stored in lower case, so that one hash written in two ways gives equal headers.
    std::string lower = *text;
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
  });
  if (!hash) return hash.error();
  if (auto others = fields.CheckNoOthers({"chainId", "block", "hash"}); !others) {
    return others.error();
  }
  return ChainHeader{*chainId, *block, std::move(*hash)};
}

}  // namespace

// The closing quote is part of the match, so a first key "chainId" is not taken for "chain". The
// rest of the line is not looked at: a broken chain line still gives true here and gets its error
// from ParseChainLine.
bool IsChainLine(std::string_view line) {
  // By its first key alone: every line of a market file is read once, by ParseMarketLine.
  std::string_view rest = platform::TrimSpace(line);
  if (!rest.starts_with('{')) return false;
  rest = platform::TrimSpace(rest.substr(1));
  return rest.starts_with("\"chain\"");
}

Result<ChainHeader> ParseChainLine(std::string_view line) {
  Json value;
  try {
    value = Json::parse(line);
  } catch (const std::exception& e) {
    return Errorf("invalid json: {}", e.what());
  }
  if (!value.is_object() || value.size() != 1 || !value.contains("chain")) {
    return Error(R"(expected an object with one key, "chain")");
  }
  // On a non-const object operator[] would insert a null for an absent key; the contains test
  // above rules that out.
  auto header = ChainFromJson(value["chain"]);
  if (!header) return Error::Wrap("field \"chain\"", header.error());
  return header;
}

Result<MarketEntry> ParseMarketLine(std::string_view line) {
  Json value;
  try {
    auto parsed = platform::ParseJsonUniqueKeys<Json>(line);
    if (!parsed) return parsed.error();
    value = *std::move(parsed);
  } catch (const std::exception& e) {
    return Errorf("invalid json: {}", e.what());
  }
  // Exactly one key, so a line holding both a token and a pool is refused rather than half read.
  // It also makes value.begin() valid in the last error below.
  if (!value.is_object() || value.size() != 1) {
    return Error(R"(expected an object with one key, "token" or "pool")");
  }
  if (const auto token = value.find("token"); token != value.end()) {
    auto parsed = TokenFromJson(*token);
    if (!parsed) return parsed.error();
    return MarketEntry(std::move(*parsed));
  }
  if (const auto pool = value.find("pool"); pool != value.end()) {
    auto parsed = PoolFromJson(*pool);
    if (!parsed) return parsed.error();
    return MarketEntry(std::move(*parsed));
  }
  return Errorf(R"(unexpected key "{}": expected "token" or "pool")", value.begin().key());
}

// Pool addresses to indices, in shards by the high bits of their hash, so that adding a pool
// copies one shard and the list of shards rather than the whole index.
class PoolIndex {
 public:
  static constexpr unsigned kShardBits = 8;
  static constexpr std::size_t kShards = std::size_t{1} << kShardBits;

  static std::size_t ShardOf(const Address& address) noexcept {
    // Keeps the top kShardBits bits: with a 64-bit size_t the shift is 56, and a hash starting
    // with the byte 0xAB goes to shard 171. The result is always below kShards, so callers index
    // with it unchecked.
    return AddressHash{}(address) >> (std::numeric_limits<std::size_t>::digits - kShardBits);
  }

  // From kShards maps, each holding the addresses of its shard.
  explicit PoolIndex(std::vector<AddressIndex> shards) {
    // `shards` must have at least kShards elements, as nothing checks it here. Every slot gets a
    // map, even an empty one, which lets Find dereference its shard without a null test.
    for (std::size_t s = 0; s < kShards; ++s) {
      shards_[s] = std::make_shared<const AddressIndex>(std::move(shards[s]));
    }
  }

  [[nodiscard]] std::optional<std::size_t> Find(const Address& address) const noexcept {
    const AddressIndex& shard = *shards_[ShardOf(address)];
    const auto it = shard.find(address);
    if (it == shard.end()) return std::nullopt;
    return it->second;
  }

  // This index and a new address.
  [[nodiscard]] std::shared_ptr<const PoolIndex> With(const Address& address,
                                                      std::size_t index) const {
    // Copies the array of pointers, not the maps, so the other shards are shared by both indexes.
    auto next = std::make_shared<PoolIndex>(*this);
    auto& shard = next->shards_[ShardOf(address)];
    auto copy = std::make_shared<AddressIndex>(*shard);
    // emplace leaves an existing entry alone, so the address must be new. WithPool calls this only
    // after FindPool has found nothing.
    copy->emplace(address, index);
    // `shard` refers to the slot in `next`; this index keeps its old map, and readers of it see no
    // change.
    shard = std::move(copy);
    return next;
  }

 private:
  std::array<std::shared_ptr<const AddressIndex>, kShards> shards_;
};

// Copying a State copies pointers, the list of branches and the chain header, but no token or
// pool. The parts must agree: poolCount is the number of pools in the branches, and poolIndex
// gives each pool's position among them.
struct Market::State {
  std::shared_ptr<const std::vector<Token>> tokens;
  std::shared_ptr<const AddressIndex> tokenIndex;
  PoolList::Branches branches;
  std::size_t poolCount = 0;
  std::shared_ptr<const PoolIndex> poolIndex;
  std::optional<ChainHeader> chain;
};

namespace {

// Puts `pool` at `index` (one past the last to append) in `branches`, copying the leaf and
// the branch on its way; every other leaf and branch stays shared.
void Place(PoolList::Branches& branches, std::size_t index, MarketPool pool) {
  // The index splits into branch, leaf and place. If a leaf held 4 pools and a branch 3 leaves, so
  // 12 pools, index 29 would be branch 29 / 12 = 2, leaf 29 / 4 % 3 = 1 and place 29 % 4 = 1.
  const std::size_t b = index / PoolList::kPoolsPerBranch;
  // Appending to a full list needs a new branch, and below perhaps a new leaf; each starts empty
  // and is then copied like an existing one. An index beyond one past the last pool would read
  // outside these vectors.
  if (b == branches.size()) branches.push_back(std::make_shared<const PoolList::Branch>());
  auto branch = std::make_shared<PoolList::Branch>(*branches[b]);
  const std::size_t l = index / PoolList::kLeafSize % PoolList::kBranchSize;
  if (l == branch->size()) branch->push_back(std::make_shared<const PoolList::Leaf>());
  auto leaf = std::make_shared<PoolList::Leaf>(*(*branch)[l]);
  const std::size_t p = index % PoolList::kLeafSize;
  if (p == leaf->size()) {
    leaf->push_back(std::move(pool));
  } else {
    (*leaf)[p] = std::move(pool);
  }
  (*branch)[l] = std::move(leaf);
  // `branches` belongs to the caller's new State, so the market it was copied from still points to
  // the old branch.
  branches[b] = std::move(branch);
}

Result<bool> CheckAndIndex(const std::vector<Token>& tokens, const std::vector<MarketPool>& pools,
                           AddressIndex& tokenIndex, std::vector<AddressIndex>& poolShards,
                           const Origin& origin) {
  // All tokens are indexed before the first pool is checked, so a pool's line may stand above the
  // lines of its tokens. It also means a token error is reported ahead of a pool error from an
  // earlier line.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!tokenIndex.emplace(tokens[i].address, i).second) {
      return At(origin, false, i, Errorf("duplicate token {}", tokens[i].address.Hex()));
    }
    if (const auto control = ControlCharacter(tokens[i].symbol)) {
      return At(origin, false, i,
                Errorf("token {}: symbol has the control character U+{:04X}",
                       tokens[i].address.Hex(), *control));
    }
  }
  for (std::size_t i = 0; i < pools.size(); ++i) {
    const MarketPool& pool = pools[i];
    // emplace reports false when the address is already in its shard. Equal addresses fall in the
    // same shard, so looking in that one is enough to find a duplicate.
    if (!poolShards[PoolIndex::ShardOf(pool.address)].emplace(pool.address, i).second) {
      return At(origin, true, i, Errorf("duplicate pool {}", pool.address.Hex()));
    }
    if (auto checked = CheckPoolTokens(pool, tokenIndex); !checked) {
      return At(origin, true, i, checked.error());
    }
  }
  return true;
}

}  // namespace

Result<Market> Market::Make(std::vector<Token> tokens, std::vector<MarketPool> pools) {
  return Build(std::move(tokens), std::move(pools), nullptr);
}

Result<Market> Market::Build(std::vector<Token> tokens, std::vector<MarketPool> pools,
                             const std::function<std::string(bool, std::size_t)>* origin) {
  auto tokenIndex = std::make_shared<AddressIndex>();
  std::vector<AddressIndex> poolShards(PoolIndex::kShards);
  // Runs while both vectors are still intact, since their elements are moved away below. On an
  // error the partly filled indexes are dropped with this call.
  if (auto checked = CheckAndIndex(tokens, pools, *tokenIndex, poolShards,
                                   origin != nullptr ? *origin : Origin());
      !checked) {
    return checked.error();
  }
  auto state = std::make_shared<State>();
  state->poolIndex = std::make_shared<const PoolIndex>(std::move(poolShards));
  state->tokens = std::make_shared<const std::vector<Token>>(std::move(tokens));
  state->tokenIndex = std::move(tokenIndex);
  state->poolCount = pools.size();
  // Leaf by leaf, each branch built whole before it is shared.
  std::shared_ptr<PoolList::Branch> branch;
  for (std::size_t first = 0; first < pools.size(); first += PoolList::kLeafSize) {
    // Starts a branch at each multiple of kPoolsPerBranch, which must itself be a multiple of
    // kLeafSize for `first` to land on it. With no pools the loop does not run and the list of
    // branches stays empty, which Place can append to.
    if (first % PoolList::kPoolsPerBranch == 0) {
      branch = std::make_shared<PoolList::Branch>();
      state->branches.push_back(branch);
    }
    // The last leaf may be short: 10 pools in leaves of 4 would give 4, 4 and 2. Place relies on
    // this packing, with every leaf but the last full.
    const std::size_t last = std::min(pools.size(), first + PoolList::kLeafSize);
    // The move iterators empty the pools but not the vector, so pools.size() still bounds the
    // loop.
    branch->push_back(std::make_shared<const PoolList::Leaf>(
        std::make_move_iterator(pools.begin() + static_cast<std::ptrdiff_t>(first)),
        std::make_move_iterator(pools.begin() + static_cast<std::ptrdiff_t>(last))));
  }
  return Market(std::move(state));
}

Result<Market> Market::FromJsonLines(std::string_view text) {
  std::vector<Token> tokens;
  std::vector<MarketPool> pools;
  std::vector<std::size_t> tokenLines;
  std::vector<std::size_t> poolLines;
  std::optional<ChainHeader> chain;
  bool first = true;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    // Without a newline find returns npos, and the minimum makes the rest of the text the last
    // line. The same care below keeps remove_prefix from going past the end.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++lineNumber;
    // Blank lines are counted, so messages match the file's own numbering, but they do not use up
    // `first`: a chain line may follow them.
    if (platform::TrimSpace(line).empty()) continue;
    const bool isFirst = std::exchange(first, false);
    if (IsChainLine(line)) {
      if (!isFirst) return Errorf("line {}: the chain line must be the first", lineNumber);
      auto header = ParseChainLine(line);
      if (!header) return Error::Wrap(fmt::format("line {}", lineNumber), header.error());
      chain = std::move(*header);
      continue;
    }
    auto entry = ParseMarketLine(line);
    if (!entry) return Error::Wrap(fmt::format("line {}", lineNumber), entry.error());
    if (auto* token = std::get_if<Token>(&*entry)) {
      tokens.push_back(std::move(*token));
      // Kept in step with `tokens`, as poolLines is with `pools`, so that the position of an entry
      // in a later check leads back to its line.
      tokenLines.push_back(lineNumber);
    } else {
      pools.push_back(std::move(std::get<MarketPool>(*entry)));
      poolLines.push_back(lineNumber);
    }
  }
  // Holds references to the line vectors, which outlive the call to Build. Only `tokens` and
  // `pools` are moved into it, so the line numbers are still there when an error needs them.
  const Origin origin = [&](bool isPool, std::size_t index) {
    return fmt::format("line {}", isPool ? poolLines[index] : tokenLines[index]);
  };
  auto market = Build(std::move(tokens), std::move(pools), &origin);
  if (!market || !chain) return market;
  // Build knows nothing of the chain line, so the header is set in a copy of the finished State,
  // which shares the tokens, pools and indexes.
  auto state = std::make_shared<State>(*market->state_);
  state->chain = std::move(chain);
  return Market(std::move(state));
}

const std::optional<ChainHeader>& Market::Chain() const noexcept {
  // The reference points into the State, so it is valid only while some Market sharing that State
  // lives.
  return state_->chain;
}

std::span<const Token> Market::Tokens() const noexcept {
  return *state_->tokens;
}

PoolList Market::Pools() const noexcept {
  return PoolList(&state_->branches, state_->poolCount);
}

std::optional<std::size_t> Market::FindToken(const Address& address) const noexcept {
  const auto it = state_->tokenIndex->find(address);
  if (it == state_->tokenIndex->end()) return std::nullopt;
  return it->second;
}

Result<std::size_t> Market::FindToken(std::string_view symbolOrAddress) const {
  // Text that reads as an address is looked up as an address only, and is never tried as a symbol.
  if (auto address = types::ReadAddress(symbolOrAddress)) {
    if (auto index = FindToken(*address)) return *index;
    return Errorf("unknown token {}", address->Hex());
  }
  std::optional<std::size_t> found;
  const std::vector<Token>& tokens = *state_->tokens;
  // Build requires unique addresses, not unique symbols, so the scan goes on after a match: a
  // second token with the same symbol makes the name ambiguous and gives an error, not the first
  // match. Symbols are compared exactly, case included.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].symbol != symbolOrAddress) continue;
    if (found) return Errorf("symbol {} names more than one token", symbolOrAddress);
    found = i;
  }
  if (!found) return Errorf("unknown token {}", symbolOrAddress);
  return *found;
}

std::optional<std::size_t> Market::FindPool(const Address& address) const noexcept {
  return state_->poolIndex->Find(address);
}

Result<Market> Market::WithPool(MarketPool pool) const {
  // The same check as in Build, against tokens that no update changes: a pool that trades an
  // undeclared token cannot be added.
  if (auto checked = CheckPoolTokens(pool, *state_->tokenIndex); !checked) return checked.error();
  // All changes go to this copy, so an error return below just drops it. The copy keeps the chain
  // header, so the new market carries the same one as this market.
  auto state = std::make_shared<State>(*state_);
  const std::optional<std::size_t> existing = FindPool(pool.address);
  if (existing) {
    const MarketPool& old = Pools()[*existing];
    if (old.Family() != pool.Family()) {
      return Errorf("pool {}: family {} cannot change to {}", pool.address.Hex(),
                    FamilyName(old.Family()), FamilyName(pool.Family()));
    }
    if (old.tokens != pool.tokens) {
      return Errorf("pool {}: its tokens cannot change", pool.address.Hex());
    }
    // The pool keeps its position, so the pool index stays right and is shared unchanged.
    Place(state->branches, *existing, std::move(pool));
    return Market(std::move(state));
  }
  // The new pool's position is the old count, so both this and Place must use poolCount before it
  // is raised. The address is read here because the next line moves the pool away.
  state->poolIndex = state_->poolIndex->With(pool.address, state->poolCount);
  Place(state->branches, state->poolCount, std::move(pool));
  ++state->poolCount;
  return Market(std::move(state));
}

}  // namespace arbmath::arbitrage
