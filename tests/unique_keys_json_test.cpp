#include "internal/platform/unique_keys_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace arbmath::platform {
namespace {

// Texts without a repeated key read as nlohmann's parser reads them, in either object type
// (the ordered one keeps the order of the keys), and malformed text fails as it fails there.
template <class BasicJson>
void ExpectSameAsTheParser() {
  constexpr std::string_view kTexts[] = {
      "7",
      R"("a\u00e9\n")",
      "[]",
      "{}",
      R"({"b": 1, "a": [true, false, null, -3, 18446744073709551615, 1.5e300, "x"]})",
      R"([{"k": {"k": {"k": [[], [{}], {"z": 0, "y": 1}]}}}, {"k": 2}])",
      R"({"a": {"x": 1}, "b": {"x": 2}, "x": {"a": 3}})",
      "  [1, [2, [3, [4]]], 5]  ",
  };
  for (const std::string_view text : kTexts) {
    SCOPED_TRACE(text);
    const auto parsed = ParseJsonUniqueKeys<BasicJson>(text);
    ASSERT_TRUE(parsed) << parsed.error().Message();
    EXPECT_EQ(parsed->dump(), BasicJson::parse(text).dump());
  }
  for (const std::string_view text : {"{", R"({"a" 1})", "[1,]", "1 2", "1e400", ""}) {
    SCOPED_TRACE(text);
    std::string want;
    try {
      const BasicJson value = BasicJson::parse(text);
      ADD_FAILURE() << "parsed: " << value.dump();
    } catch (const typename BasicJson::exception& e) {
      want = e.what();
    }
    ASSERT_FALSE(want.empty());
    try {
      const auto value = ParseJsonUniqueKeys<BasicJson>(text);
      ADD_FAILURE() << "no exception";
    } catch (const typename BasicJson::exception& e) {
      EXPECT_EQ(e.what(), want);
    }
  }
}

TEST(UniqueKeysJsonTest, ReadsAsTheParser) {
  ExpectSameAsTheParser<nlohmann::json>();
  ExpectSameAsTheParser<nlohmann::ordered_json>();
}

TEST(UniqueKeysJsonTest, ARepeatedKeyIsAnErrorNamingIt) {
  const struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {R"({"op": 1, "op": 2})", R"(duplicate key "op")"},
      {R"({"a": {"b": 1, "c": 2, "b": 3}})", R"(duplicate key "b")"},
      {R"([{"x": 1}, {"y": [{"z": 1, "z": 1}]}])", R"(duplicate key "z")"},
      // Escapes spell the same key; the message writes it as JSON text.
      {R"({"id": 1, "i\u0064": 2})", R"(duplicate key "id")"},
      {R"({"a\nb": 1, "a\nb": 2})", R"(duplicate key "a\nb")"},
      // The first repeat ends the parse, before anything malformed after it.
      {R"({"k": 1, "k": 2, "m": 3, "m": )", R"(duplicate key "k")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto plain = ParseJsonUniqueKeys<nlohmann::json>(c.text);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().Message(), c.want);
    const auto ordered = ParseJsonUniqueKeys<nlohmann::ordered_json>(c.text);
    ASSERT_FALSE(ordered);
    EXPECT_EQ(ordered.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace arbmath::platform
