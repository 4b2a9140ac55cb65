/*
 * Lays values out as the 32-byte words of contract calls and reads such words back from return
 * data, with the hashing and hexadecimal text both need. Encoding is a recursion: AppendTuple asks
 * each member to append itself, and a tuple or array member calls AppendTuple again for its own
 * members. Decoding passes through AbiReader::Raw, which checks the bounds, and the typed reads
 * then refuse a word outside their range instead of cutting it. U256ToWord and WordToU256 alone
 * settle the byte order between limbs and words.
 */
#include "pkg/chain/abi.hpp"

#include <cryptopp/keccak.h>
#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace arbmath::chain {

namespace {

constexpr std::size_t kWord = 32;
constexpr std::string_view kDigits = "0123456789abcdef";

// Returns -1 for a character that is no digit; callers must test for it before they combine
// digits.
int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keeps error messages short. The result is a view into `text` and must not outlive it.
std::string_view Clip(std::string_view text) {
  return text.substr(0, 40);
}

void AppendWord(Bytes& out, const std::array<std::uint8_t, kWord>& word) {
  out.insert(out.end(), word.begin(), word.end());
}

// Dynamic bytes: the length, then the bytes padded with zeros to whole words.
Bytes PaddedWithLength(std::span<const std::uint8_t> value) {
  Bytes out;
  AppendWord(out, U256ToWord(U256(value.size())));
  out.insert(out.end(), value.begin(), value.end());
  // The outer remainder turns a full word of padding into none: 5 bytes get 27 zeros, while 0 or
  // 32 bytes get no padding.
  out.resize(out.size() + (kWord - value.size() % kWord) % kWord, 0);
  return out;
}

// The head-and-tail encoding of a tuple's members: static members in place, dynamic ones as
// an offset from the start of the tuple to their encoding after the heads.
void AppendTuple(Bytes& out, const std::vector<AbiValue>& members) {
  // Every member is encoded before anything is written, because the first offset already needs the
  // size of all the heads.
  std::vector<Bytes> encoded;
  encoded.reserve(members.size());
  std::size_t headSize = 0;
  for (const AbiValue& member : members) {
    Bytes one;
    member.AppendTo(one);
    // A static member, even a tuple of several words, lies whole in the head; a dynamic one takes
    // a single offset word. A static pair and a byte string make a head of 64 + 32 = 96 bytes.
    headSize += member.IsDynamic() ? kWord : one.size();
    encoded.push_back(std::move(one));
  }
  Bytes tail;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!members[i].IsDynamic()) {
      out.insert(out.end(), encoded[i].begin(), encoded[i].end());
      continue;
    }
    // The offset counts from the start of this tuple, not of `out`, which may already hold a
    // selector or a length. It is taken before the tail grows: with two dynamic members, the first
    // 64 bytes long when encoded, the offsets are 64 and 128.
    AppendWord(out, U256ToWord(U256(headSize + tail.size())));
    tail.insert(tail.end(), encoded[i].begin(), encoded[i].end());
  }
  out.insert(out.end(), tail.begin(), tail.end());
}

}  // namespace

Hash Keccak256(std::span<const std::uint8_t> data) {
  Hash digest{};
  CryptoPP::Keccak_256 keccak;
  keccak.Update(data.data(), data.size());
  keccak.Final(digest.data());
  return digest;
}

Hash Keccak256(std::string_view text) {
  return Keccak256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The text is hashed as it stands, so a space or a parameter name in it would give another
// selector.
std::array<std::uint8_t, 4> Selector(std::string_view signature) {
  const Hash digest = Keccak256(signature);
  return {digest[0], digest[1], digest[2], digest[3]};
}

std::string ToHex(std::span<const std::uint8_t> bytes) {
  std::string text = "0x";
  text.reserve(2 + 2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4U]);
    text.push_back(kDigits[b & 15U]);
  }
  return text;
}

Result<Bytes> FromHex(std::string_view text) {
  if (!text.starts_with("0x") || text.size() % 2 != 0) {
    return platform::Errorf("invalid hex data: {}", Clip(text));
  }
  Bytes bytes;
  // The prefix check ensures at least two characters, so the subtraction cannot wrap; "0x" alone
  // gives no bytes.
  bytes.reserve(text.size() / 2 - 1);
  for (std::size_t i = 2; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return platform::Errorf("invalid hex data: {}", Clip(text));
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

Result<U256> QuantityFromHex(std::string_view text) {
  // Text without the prefix is treated as having no digits, so it fails the same check as a bare
  // "0x". A single "0" is accepted, "0x01" is not.
  const std::string_view digits = text.starts_with("0x") ? text.substr(2) : std::string_view{};
  const bool leadingZero = digits.size() > 1 && digits[0] == '0';
  if (digits.empty() || digits.size() > 64 || leadingZero) {
    return platform::Errorf("invalid quantity: {}", Clip(text));
  }
  U256 value;
  for (const char c : digits) {
    const int digit = HexDigit(c);
    if (digit < 0) return platform::Errorf("invalid quantity: {}", Clip(text));
    // At most 64 digits of four bits fill the 256 bits exactly, so the shift loses nothing. "0x1f"
    // gives 1, then 1 * 16 + 15 = 31.
    value = (value << 4U) | U256(static_cast<std::uint64_t>(digit));
  }
  return value;
}

std::string QuantityToHex(const U256& value) {
  // The loop below would produce no digit for zero, leaving "0x", which QuantityFromHex refuses.
  if (value.IsZero()) return "0x0";
  std::string digits;
  for (U256 rest = value; !rest.IsZero(); rest = rest >> 4U) {
    digits.push_back(kDigits[rest.limb[0] & 15U]);
  }
  std::reverse(digits.begin(), digits.end());
  return "0x" + digits;
}

U256 WordToU256(std::span<const std::uint8_t, 32> word) noexcept {
  U256 value;
  for (std::size_t i = 0; i < kWord; ++i) {
    // Words are big-endian and limb 0 is the lowest, so bytes 0 to 7 go to limb 3 and bytes 24 to
    // 31 to limb 0.
    value.limb[3 - i / 8] = (value.limb[3 - i / 8] << 8U) | word[i];
  }
  return value;
}

std::array<std::uint8_t, 32> U256ToWord(const U256& value) noexcept {
  std::array<std::uint8_t, kWord> word{};
  for (std::size_t i = 0; i < kWord; ++i) {
    // The inverse of WordToU256: byte 0 is limb 3 shifted down by 56 bits, byte 31 is limb 0
    // unshifted.
    word[i] = static_cast<std::uint8_t>(value.limb[3 - i / 8] >> (56 - 8 * (i % 8)));
  }
  return word;
}

AbiValue AbiValue::Uint(const U256& value) {
  const auto word = U256ToWord(value);
  return {Kind::kWord, Bytes(word.begin(), word.end()), {}};
}

AbiValue AbiValue::Int(const pools::Int256& value) {
  return Uint(value.bits);
}

AbiValue AbiValue::Int(std::int64_t value) {
  const bool negative = value < 0;
  // Negating as unsigned keeps the lowest int64 defined: its magnitude, 2^63, has no positive
  // int64.
  const U256 magnitude(negative ? 0 - static_cast<std::uint64_t>(value)
                                : static_cast<std::uint64_t>(value));
  return Int(pools::Int256::FromMagnitude(magnitude, negative));
}

AbiValue AbiValue::Bool(bool value) {
  return Uint(U256(value ? 1 : 0));
}

AbiValue AbiValue::Address(const types::Address& value) {
  // The zeros come first, so the address sits at the right end of its word, unlike the bytes of
  // FixedBytes.
  Bytes word(kWord - types::Address::kLength, 0);
  word.insert(word.end(), value.Bytes().begin(), value.Bytes().end());
  return {Kind::kWord, std::move(word), {}};
}

AbiValue AbiValue::FixedBytes(std::span<const std::uint8_t> value) {
  // A value longer than a word is cut to its first 32 bytes; a shorter one is filled with zeros on
  // the right.
  Bytes word(value.begin(),
             value.begin() + static_cast<std::ptrdiff_t>(std::min(value.size(), kWord)));
  word.resize(kWord, 0);
  return {Kind::kWord, std::move(word), {}};
}

AbiValue AbiValue::DynamicBytes(std::span<const std::uint8_t> value) {
  return {Kind::kBytes, Bytes(value.begin(), value.end()), {}};
}

AbiValue AbiValue::String(std::string_view value) {
  return DynamicBytes(std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

AbiValue AbiValue::Tuple(std::vector<AbiValue> members) {
  return {Kind::kTuple, {}, std::move(members)};
}

AbiValue AbiValue::Array(std::vector<AbiValue> elements) {
  return {Kind::kArray, {}, std::move(elements)};
}

bool AbiValue::IsDynamic() const noexcept {
  switch (kind_) {
    case Kind::kWord:
      return false;
    case Kind::kTuple:
      // One dynamic member at any depth makes the tuple dynamic. A tuple without members is static
      // and takes no space in a head.
      return std::any_of(members_.begin(), members_.end(),
                         [](const AbiValue& m) { return m.IsDynamic(); });
    case Kind::kBytes:
    case Kind::kArray:
      return true;
  }
  return true;
}

void AbiValue::AppendTo(Bytes& out) const {
  switch (kind_) {
    case Kind::kWord:
      out.insert(out.end(), bytes_.begin(), bytes_.end());
      return;
    case Kind::kBytes: {
      const Bytes padded = PaddedWithLength(bytes_);
      out.insert(out.end(), padded.begin(), padded.end());
      return;
    }
    case Kind::kTuple:
      AppendTuple(out, members_);
      return;
    case Kind::kArray:
      // The length, then the elements encoded as a tuple of them.
      AppendWord(out, U256ToWord(U256(members_.size())));
      // Offsets among the elements count from just after the length word, where this call starts.
      AppendTuple(out, members_);
      return;
  }
}

Bytes EncodeArguments(const std::vector<AbiValue>& args) {
  Bytes out;
  AppendTuple(out, args);
  return out;
}

Bytes EncodeCall(std::string_view signature, const std::vector<AbiValue>& args) {
  const auto selector = Selector(signature);
  Bytes out(selector.begin(), selector.end());
  AppendTuple(out, args);
  return out;
}

Result<std::span<const std::uint8_t, 32>> AbiReader::Raw(std::size_t offset,
                                                         std::size_t index) const {
  // The first test keeps the subtraction in the second from wrapping. With 40 bytes and offset 32
  // only 8 remain, so the read fails and reports that it needs 64. `index` serves the message
  // alone.
  if (offset > data_.size() || data_.size() - offset < kWord) {
    return platform::Errorf("return data too short: {} bytes, word {} needs {}", data_.size(),
                            index, offset + kWord);
  }
  return data_.subspan(offset).first<kWord>();
}

Result<U256> AbiReader::Word(std::size_t index) const {
  // Keeps index * kWord from overflowing for a huge index. An index one past the last whole word
  // still gets through, and Raw refuses it: 64 bytes with index 2 leave nothing at offset 64.
  if (index > data_.size() / kWord) {
    return platform::Errorf("return data too short: {} bytes, word {} needs {}", data_.size(),
                            index, (index + 1) * kWord);
  }
  auto raw = Raw(index * kWord, index);
  if (!raw) return raw.error();
  return WordToU256(*raw);
}

Result<U256> AbiReader::Uint(std::size_t index, unsigned bits) const {
  auto word = Word(index);
  if (!word) return word.error();
  if (platform::BitLength(*word) > bits)
    return platform::Errorf("word {} exceeds {} bits", index, bits);
  return word;
}

Result<types::Address> AbiReader::Address(std::size_t index) const {
  auto word = Word(index);
  if (!word) return word.error();
  // The copy below takes only the last bytes of the word, so set bits above them must be refused
  // here or they would vanish.
  if (platform::BitLength(*word) > 160) return platform::Errorf("word {} is not an address", index);
  types::Address::ByteArray bytes{};
  const auto full = U256ToWord(*word);
  std::copy(full.end() - types::Address::kLength, full.end(), bytes.begin());
  return types::Address(bytes);
}

Result<bool> AbiReader::Bool(std::size_t index) const {
  auto word = Word(index);
  if (!word) return word.error();
  if (*word > U256(1)) return platform::Errorf("word {} is not a bool", index);
  return *word == U256(1);
}

namespace {

// Whether a two's complement word is the sign extension of a value of `bits` bits.
bool FitsSigned(const pools::Int256& value, unsigned bits) {
  const U256 magnitude = value.Magnitude();
  // The negative side reaches one further: for 24 bits the bound is 8388608, so -8388608 fits and
  // 8388608 does not. `bits` must be at least 1.
  const U256 bound = U256(1) << (bits - 1);
  return value.IsNegative() ? magnitude <= bound : magnitude < bound;
}

}  // namespace

Result<std::int32_t> AbiReader::Int24(std::size_t index) const {
  auto word = Word(index);
  if (!word) return word.error();
  const pools::Int256 value{*word};
  if (!FitsSigned(value, 24)) return platform::Errorf("word {} is not an int24", index);
  // The check above limits the magnitude to 2^23, so the lowest limb holds all of it and negating
  // it cannot overflow.
  const auto magnitude = static_cast<std::int32_t>(value.Magnitude().limb[0]);
  return value.IsNegative() ? -magnitude : magnitude;
}

Result<pools::Int256> AbiReader::Int128(std::size_t index) const {
  auto word = Word(index);
  if (!word) return word.error();
  const pools::Int256 value{*word};
  if (!FitsSigned(value, 128)) return platform::Errorf("word {} is not an int128", index);
  return value;
}

Result<Bytes> AbiReader::DynamicBytes(std::size_t index) const {
  auto offset = Word(index);
  if (!offset) return offset.error();
  // The upper limbs must be zero before the lowest one can stand for the whole offset. An offset
  // equal to the data's size passes here and fails in Raw.
  if (!platform::FitsU128(*offset) || offset->limb[1] != 0 || offset->limb[0] > data_.size()) {
    return platform::Errorf("invalid offset at word {}", index);
  }
  const auto start = static_cast<std::size_t>(offset->limb[0]);
  auto length = Raw(start, index);
  if (!length) return length.error();
  const U256 size = WordToU256(*length);
  // Raw has shown that a whole word lies at `start`, so the subtraction cannot wrap. Comparing as
  // U256 keeps a huge length from being cut down to a small one.
  if (size > U256(data_.size() - start - kWord)) {
    return platform::Errorf("invalid offset at word {}", index);
  }
  const auto begin = data_.begin() + static_cast<std::ptrdiff_t>(start + kWord);
  // The result is a copy that outlives the data read. Padding after the bytes is neither required
  // nor checked.
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(size.limb[0]));
}

}  // namespace arbmath::chain
