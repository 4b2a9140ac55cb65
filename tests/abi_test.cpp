/*
 * Checks the contract ABI layer against fixed bytes: hashes and selectors, the encoding of calls,
 * the decoding of returned words, and hex text. Encoders are compared with a full hex dump, so a
 * shifted offset or a missing pad shows at once. The reader is fed words built by hand, and its
 * failures are compared by their exact message. Results are read with * where success is expected
 * and through error() where a refusal is.
 */
#include "pkg/chain/abi.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pkg/chain/events.hpp"

namespace arbmath::chain {
namespace {

std::string Hex(const Bytes& bytes) {
  return ToHex(bytes);
}

TEST(AbiTest, KeccakAndSelectorsMatchKnownValues) {
  EXPECT_EQ(ToHex(Keccak256("")),
            "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(ToHex(Selector("transfer(address,uint256)")), "0xa9059cbb");
  EXPECT_EQ(ToHex(Selector("getReserves()")), "0x0902f1ac");
  // From here each stored topic is compared with the hash of its signature text, so editing one of
  // the two without the other fails here.
  EXPECT_EQ(ToHex(Keccak256(kPairCreatedSignature)), kPairCreatedTopic);
  EXPECT_EQ(ToHex(Keccak256(kPoolCreatedSignature)), kPoolCreatedTopic);
  EXPECT_EQ(ToHex(Keccak256(kSyncSignature)), kSyncTopic);
  EXPECT_EQ(ToHex(Keccak256(kSwapSignature)), kSwapTopic);
  EXPECT_EQ(ToHex(Keccak256(kMintSignature)), kMintTopic);
  EXPECT_EQ(ToHex(Keccak256(kBurnSignature)), kBurnTopic);
  EXPECT_EQ(ToHex(Keccak256(kInitializeSignature)), kInitializeTopic);
}

// The worked example of the ABI's own documentation: static, dynamic array, bytes10, bytes.
TEST(AbiTest, EncodesHeadsAndTailsAsTheAbiDocumentationShows) {
  const std::string_view ten = "1234567890";
  const std::string_view hello = "Hello, world!";
  // Four arguments make four head words, 128 bytes, so the array's tail starts at 0x80. That tail
  // is a length and two elements, 96 bytes, which puts the last argument's tail at 128 + 96 = 224
  // = 0xe0. Offsets count from the end of the 4-byte selector.
  const Bytes call =
      EncodeCall("f(uint256,uint32[],bytes10,bytes)",
                 {AbiValue::Uint(U256(0x123)),
                  AbiValue::Array({AbiValue::Uint(U256(0x456)), AbiValue::Uint(U256(0x789))}),
                  AbiValue::FixedBytes(
                      std::span(reinterpret_cast<const std::uint8_t*>(ten.data()), ten.size())),
                  AbiValue::String(hello)});
  EXPECT_EQ(Hex(call),
            "0x8be65246"
            "0000000000000000000000000000000000000000000000000000000000000123"
            "0000000000000000000000000000000000000000000000000000000000000080"
            "3132333435363738393000000000000000000000000000000000000000000000"
            "00000000000000000000000000000000000000000000000000000000000000e0"
            "0000000000000000000000000000000000000000000000000000000000000002"
            "0000000000000000000000000000000000000000000000000000000000000456"
            "0000000000000000000000000000000000000000000000000000000000000789"
            "000000000000000000000000000000000000000000000000000000000000000d"
            "48656c6c6f2c20776f726c642100000000000000000000000000000000000000");
}

// A dynamic array of static tuples (the executor's hops) and a negative int24.
TEST(AbiTest, EncodesArraysOfTuplesAndNegativeIntegers) {
  // The tuple holds only static members, so array elements lie inline with no offsets of their
  // own. After two head words the array starts at 0x40 with its length 2. The number -60 is
  // sign-extended over the word and ends in 256 - 60 = 196 = 0xc4.
  const AbiValue hop = AbiValue::Tuple({AbiValue::Uint(U256(1)), AbiValue::Bool(true)});
  const Bytes encoded =
      EncodeArguments({AbiValue::Int(std::int64_t{-60}), AbiValue::Array({hop, hop})});
  EXPECT_EQ(Hex(encoded),
            "0x"
            "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffc4"
            "0000000000000000000000000000000000000000000000000000000000000040"
            "0000000000000000000000000000000000000000000000000000000000000002"
            "0000000000000000000000000000000000000000000000000000000000000001"
            "0000000000000000000000000000000000000000000000000000000000000001"
            "0000000000000000000000000000000000000000000000000000000000000001"
            "0000000000000000000000000000000000000000000000000000000000000001");
  const AbiReader reader(encoded);
  EXPECT_EQ(*reader.Int24(0), -60);
}

// Builds whole 32-byte words from short hex texts by padding zeros on the left: "20" becomes the
// number 32. A text may have at most 64 digits, since 64 - word.size() is unsigned and would wrap.
Bytes Words(std::initializer_list<std::string_view> words) {
  std::string text = "0x";
  for (const std::string_view word : words)
    text += std::string(64 - word.size(), '0') + std::string(word);
  return *FromHex(text);
}

TEST(AbiTest, ReadsCheckTheirBoundsAndRanges) {
  const std::string_view maxInt24 = "7fffff";
  const std::string_view minInt24 =
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffff800000";
  // Word 2 is 2^24, which needs 25 bits: too wide for an int24 or a 24-bit read, and as an offset
  // far past the 192 bytes. Word 6 would end at 7 * 32 = 224.
  const Bytes data = Words({maxInt24, minInt24, "1000000", "2", "1", "0"});
  const AbiReader reader(data);
  EXPECT_EQ(*reader.Int24(0), 8388607);
  EXPECT_EQ(*reader.Int24(1), -8388608);
  EXPECT_EQ(reader.Int24(2).error().Message(), "word 2 is not an int24");
  EXPECT_EQ(reader.Bool(3).error().Message(), "word 3 is not a bool");
  EXPECT_TRUE(*reader.Bool(4));
  EXPECT_EQ(reader.Uint(2, 24).error().Message(), "word 2 exceeds 24 bits");
  EXPECT_EQ(reader.Word(6).error().Message(), "return data too short: 192 bytes, word 6 needs 224");
  EXPECT_EQ(reader.Address(1).error().Message(), "word 1 is not an address");
  // Word 3 says the bytes start at 2, inside a word; word 4 at 1: neither is whole.
  EXPECT_EQ(reader.DynamicBytes(2).error().Message(), "invalid offset at word 2");
  EXPECT_EQ(reader.DynamicBytes(4).error().Message(), "invalid offset at word 4");
  EXPECT_EQ(AbiReader(Bytes(5)).Word(0).error().Message(),
            "return data too short: 5 bytes, word 0 needs 32");
}

TEST(AbiTest, ReadsDynamicBytes) {
  // Offset 0x20 leads to the length 3, then "abc" padded on the right.
  const Bytes data =
      Words({"20", "3", "6162630000000000000000000000000000000000000000000000000000000000"});
  const auto text = AbiReader(data).DynamicBytes(0);
  ASSERT_TRUE(text);
  EXPECT_EQ(std::string(text->begin(), text->end()), "abc");
  // A length past the end of the data.
  EXPECT_EQ(AbiReader(Words({"20", "21"})).DynamicBytes(0).error().Message(),
            "invalid offset at word 0");
}

TEST(AbiTest, QuantitiesAndHexAreStrict) {
  struct Case {
    std::string_view text;
    std::string_view want;  // decimal, or empty for an error
  };
  constexpr Case kCases[] = {
      {"0x0", "0"},    {"0x1f", "31"},
      {"0xFF", "255"}, {"0x", ""},
      {"0x01", ""},    {"1f", ""},
      {"0xg", ""},     {"0x10000000000000000000000000000000000000000000000000000000000000000", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto value = QuantityFromHex(c.text);
    if (c.want.empty()) {
      ASSERT_FALSE(value);
      // The message quotes at most 40 characters of the input, so a long text cannot flood it.
      EXPECT_EQ(value.error().Message(), "invalid quantity: " + std::string(c.text).substr(0, 40));
    } else {
      ASSERT_TRUE(value);
      EXPECT_EQ(platform::ToDecimalString(*value), c.want);
      // Writing and reading again must give the same number, whatever case the first text used.
      EXPECT_EQ(*QuantityFromHex(QuantityToHex(*value)), *value);
    }
  }
  // Byte data needs two digits a byte, so 0x0 is refused here though it is a valid quantity.
  EXPECT_EQ(FromHex("0x0").error().Message(), "invalid hex data: 0x0");
  EXPECT_EQ(FromHex("0xzz").error().Message(), "invalid hex data: 0xzz");
  EXPECT_EQ(Hex(*FromHex("0xABcd")), "0xabcd");
}

}  // namespace
}  // namespace arbmath::chain
