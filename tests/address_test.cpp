/*
 * Checks how ParseAddress turns loose text into a 20-byte address and how the address is written
 * back. A table drives the first test: each text is parsed, printed with Hex, parsed again and
 * appended to a string. The second test looks at the raw bytes and at equality. Bad text yields an
 * address too, built from the pairs that could be read, so the rows state a result and not an
 * error.
 */
#include "pkg/types/address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace arbmath::types {
namespace {

TEST(ParseAddressTest, DecodesRightAlignedAndStopsAtTheFirstBadPair) {
  const std::string fortyTwo = "0x" + std::string("ff") + std::string(40, '1');  // 21 bytes
  // With 41 digits the text is odd, so a zero goes in front and the pairs become 0f 22 22 and so
  // on, 21 bytes. The last 20 are kept, which drops the 0f.
  const std::string fortyOne = "0x" + std::string("f") + std::string(40, '2');   // odd: 0f22..
  struct Case {
    std::string text;
    std::string_view want;  // Hex() of the result
  };
  // What was decoded before the stop is aligned to the right: "0x12zz34" gives a last byte of 12,
  // not a first one. An odd count shifts the pairs, so "abc" is read as 0a bc.
  const Case cases[] = {
      {"", "0x0000000000000000000000000000000000000000"},
      {"0x", "0x0000000000000000000000000000000000000000"},
      {"0x0", "0x0000000000000000000000000000000000000000"},
      {"0x1", "0x0000000000000000000000000000000000000001"},
      {"0X1", "0x0000000000000000000000000000000000000001"},
      {"1", "0x0000000000000000000000000000000000000001"},
      {"abc", "0x0000000000000000000000000000000000000abc"},
      {"0xABcd", "0x000000000000000000000000000000000000abcd"},
      {"0x12zz34", "0x0000000000000000000000000000000000000012"},  // stops at "zz"
      {"0x12345g", "0x0000000000000000000000000000000000001234"},  // stops at "5g"
      {"0x12g", "0x0000000000000000000000000000000000000001"},     // "012g": "01", then "2g"
      {"0xz1", "0x0000000000000000000000000000000000000000"},
      {"0xx1", "0x0000000000000000000000000000000000000000"},
      {"0x 1", "0x0000000000000000000000000000000000000000"},
      {"0xpool", "0x0000000000000000000000000000000000000000"},
      {"0x00000000000000000000000000000000000000000001",
       "0x0000000000000000000000000000000000000001"},
      {fortyTwo, "0x1111111111111111111111111111111111111111"},  // the first byte is dropped
      {fortyOne, "0x2222222222222222222222222222222222222222"},
      {"0xdAC17F958D2ee523a2206206994597C13D831ec7", "0xdac17f958d2ee523a2206206994597c13d831ec7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Address got = ParseAddress(c.text);
    EXPECT_EQ(got.Hex(), c.want);
    // Hex gives lower-case digits at full width, and parsing them must lead back to the same
    // address, also for rows whose own text was cut short.
    EXPECT_EQ(ParseAddress(got.Hex()), got);
    // Appended after what the text holds, as ids join addresses.
    std::string joined = "id-";
    got.AppendHex(joined);
    EXPECT_EQ(joined, "id-" + std::string(c.want));
  }
}

TEST(ParseAddressTest, BytesAreThoseOfTheText) {
  Address::ByteArray want{};
  // Index 19 is the last of the 20 bytes, so the lowest digits of the text end up at the end of
  // the array.
  want[19] = 1;
  EXPECT_EQ(ParseAddress("0x1").Bytes(), want);
  // Empty text equals a default address. As "0xpool" in the table above gives zeros too, a caller
  // cannot tell unreadable text from the zero address by the result.
  EXPECT_EQ(ParseAddress(""), Address());
  EXPECT_NE(ParseAddress("0x1"), ParseAddress("0x0"));
}

}  // namespace
}  // namespace arbmath::types
