// The argument-reading rule: missing, null and other JSON types count as absent, so do all
// arguments of a value that is not an object, and only numbers of an integer kind are integers.
#include "tools/tool_arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velto::tools {
namespace {

using nlohmann::json;

// A value as it arrives from the pages or a stored file: parsed text, so numbers keep their kind.
json arg(const char* value_text) { return json{{"v", json::parse(value_text)}}; }

// The JSON parser picks the number kind from the text: a plain non-negative integer becomes
// unsigned, a negative one signed, and a fraction or an exponent makes a float. The two readers
// are checked side by side on each text.
TEST(ToolArgumentsTest, ReadsIntegersOnlyFromNumbersOfAnIntegerKind) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> as_unsigned;
    std::optional<std::int64_t> as_signed;
  };
  // The rows sit on the limits of both types. 9223372036854775807 fits both, one more fits
  // unsigned alone, and 18446744073709551615 is the unsigned maximum. 1e2 and 100.0 are whole in
  // value but floats in kind, so both readers refuse them. In the last row the value is itself an
  // object with a "v", which must not be searched.
  const Case cases[] = {
      {"0", 0u, 0},
      {"250", 250u, 250},
      {"18446744073709551615", 18446744073709551615u, std::nullopt},
      {"9223372036854775807", 9223372036854775807u, INT64_MAX},
      {"9223372036854775808", 9223372036854775808u, std::nullopt},
      {"-1", std::nullopt, -1},
      {"-9223372036854775808", std::nullopt, INT64_MIN},
      {"100.0", std::nullopt, std::nullopt},
      {"2.5", std::nullopt, std::nullopt},
      {"1e2", std::nullopt, std::nullopt},
      {"\"300\"", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"[1]", std::nullopt, std::nullopt},
      {"{\"v\":1}", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unsigned_argument(arg(c.value), "v"), c.as_unsigned) << c.value;
    EXPECT_EQ(signed_argument(arg(c.value), "v"), c.as_signed) << c.value;
  }
}

TEST(ToolArgumentsTest, GoesByTheValueOfNumbersBuiltInCode) {
  // A literal 5 in C++ makes a signed JSON integer; it still holds a non-negative integer.
  EXPECT_EQ(unsigned_argument(json{{"ms", 5}}, "ms"), 5u);
  // A negative value must come back absent, not wrapped to a huge unsigned number such as
  // 18446744073709551611.
  EXPECT_EQ(unsigned_argument(json{{"ms", -5}}, "ms"), std::nullopt);
  // The reverse conversion: an unsigned kind is accepted by the signed reader when the value fits.
  EXPECT_EQ(signed_argument(json{{"x", std::uint64_t{7}}}, "x"), 7);
  EXPECT_EQ(signed_argument(json{{"x", 7.0}}, "x"), std::nullopt);
}

// The list holding {"v":1} has the key one level down and the string "v" equals the key; neither
// may count as a match.
TEST(ToolArgumentsTest, EveryArgumentIsAbsentWhenTheValueIsNotAnObject) {
  for (const char* text : {"null", "[]", "[{\"v\":1}]", "5", "\"v\"", "true"}) {
    const json args = json::parse(text);
    EXPECT_EQ(find_argument(args, "v"), nullptr) << text;
    EXPECT_EQ(unsigned_argument(args, "v"), std::nullopt) << text;
    EXPECT_EQ(string_argument(args, "v"), nullptr) << text;
    EXPECT_EQ(bool_argument(args, "v"), std::nullopt) << text;
    EXPECT_EQ(object_argument(args, "v"), nullptr) << text;
  }
}

TEST(ToolArgumentsTest, ReadsStringsBooleansAndObjectsOfTheirOwnTypeOnly) {
  const json args = json::parse(R"({"s":"","t":"right","b":true,"f":false,"o":{},"n":null,"l":[],"one":1})");
  // ASSERT ends the test on a null pointer, so the dereference below is not reached.
  ASSERT_NE(string_argument(args, "s"), nullptr);
  EXPECT_EQ(*string_argument(args, "s"), "") << "an empty string is present";
  EXPECT_EQ(*string_argument(args, "t"), "right");
  EXPECT_EQ(bool_argument(args, "b"), true);
  // An empty optional does not compare equal to false, so an absent flag could not pass here as a
  // false one.
  EXPECT_EQ(bool_argument(args, "f"), false);
  ASSERT_NE(object_argument(args, "o"), nullptr);
  EXPECT_TRUE(object_argument(args, "o")->empty()) << "an empty object is present";

  struct Absent {
    const char* key;
    const char* covers;
  };
  // None of these values is a string, a boolean or an object, so one list serves all three typed
  // readers.
  const std::vector<Absent> absent = {{"n", "null"}, {"missing", "missing key"}, {"l", "list"}, {"one", "number"}};
  for (const Absent& a : absent) {
    EXPECT_EQ(string_argument(args, a.key), nullptr) << a.covers;
    EXPECT_EQ(bool_argument(args, a.key), std::nullopt) << a.covers;
    EXPECT_EQ(object_argument(args, a.key), nullptr) << a.covers;
  }
  EXPECT_EQ(string_argument(args, "b"), nullptr) << "a boolean is not a string";
  EXPECT_EQ(bool_argument(args, "t"), std::nullopt) << "the string \"true\" is not a boolean";
  EXPECT_EQ(object_argument(args, "s"), nullptr) << "a string is not an object";
  EXPECT_EQ(find_argument(args, "n"), nullptr) << "null counts as absent";
  // The untyped lookup does find the list that the typed readers refuse: a wrong type is absent to
  // them, while null and a missing key are absent here too.
  EXPECT_NE(find_argument(args, "l"), nullptr);
}

TEST(ToolArgumentsTest, KeysAreExactAndCaseSensitive) {
  const json args = json::parse(R"({"ms":5})");
  EXPECT_EQ(unsigned_argument(args, "MS"), std::nullopt);
  EXPECT_EQ(unsigned_argument(args, "ms "), std::nullopt);
  // The exact key is read last to show that the misses above come from the key and not from the
  // value.
  EXPECT_EQ(unsigned_argument(args, "ms"), 5u);
}

}  // namespace
}  // namespace velto::tools
