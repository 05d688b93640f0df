#include "json_record/node.h"

#include <gtest/gtest.h>

#include <string>

namespace velto::json_record {
namespace {

TEST(ParseTest, KeepsRepeatedKeysNumberKindsAndPositions) {
  auto node = parse(" {\"a\": 1, \"a\": -2, \"b\": 1.0, \"c\": 1e2, \"d\": \"x\\u00e9\"} ");
  ASSERT_TRUE(node) << node.error().text();
  ASSERT_EQ(node->kind, Node::Kind::object);
  ASSERT_EQ(node->members.size(), 5u);
  EXPECT_EQ(node->members[0].key, "a");
  EXPECT_EQ(node->members[1].key, "a");
  EXPECT_EQ(node->members[0].value.kind, Node::Kind::unsigned_integer);
  EXPECT_EQ(node->members[1].value.kind, Node::Kind::negative);
  EXPECT_EQ(node->members[1].value.negative, -2);
  EXPECT_EQ(node->members[2].value.kind, Node::Kind::floating);
  EXPECT_EQ(node->members[3].value.kind, Node::Kind::floating);
  EXPECT_EQ(node->members[4].value.string, "x\xc3\xa9");
  EXPECT_EQ(node->begin, 1u);
  EXPECT_TRUE(node->from_text());
}

TEST(ParseTest, KeepsIntegersThatDoNotFitAsFloats) {
  struct Case {
    const char* text;
    Node::Kind kind;
  } cases[] = {
      {"18446744073709551615", Node::Kind::unsigned_integer},
      {"18446744073709551616", Node::Kind::floating},
      {"-9223372036854775808", Node::Kind::negative},
      {"-9223372036854775809", Node::Kind::floating},
      {"-0", Node::Kind::floating},
      {"0", Node::Kind::unsigned_integer},
      {"1e-400", Node::Kind::floating},  // underflow is zero, not an error
  };
  for (const auto& c : cases) {
    auto node = parse(c.text);
    ASSERT_TRUE(node) << c.text << ": " << node.error().text();
    EXPECT_EQ(node->kind, c.kind) << c.text;
  }
}

TEST(ParseTest, NamesEverySyntaxFaultWithItsPosition) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},  // byte-order mark
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"{\n  \"a\": 1,\n}", "trailing comma at line 3 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"{\"a\": 1, 2: 3}", "key must be a string at line 1 column 10"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[\n\n  1,\n  tru]", "expected ident at line 4 column 6"},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    auto node = parse(c.text);
    ASSERT_FALSE(node) << c.text;
    EXPECT_EQ(node.error().text(), c.error) << c.text;
  }
}

TEST(ParseTest, AcceptsNestingUpToTheLimit) {
  EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')));
}

TEST(ParseTest, DecodesEscapesAndSurrogatePairs) {
  auto node = parse(R"("\"\\\/\b\f\n\r\t\u0041\ud83d\ude00")");
  ASSERT_TRUE(node) << node.error().text();
  EXPECT_EQ(node->string, "\"\\/\b\f\n\r\tA\xf0\x9f\x98\x80");
}

TEST(ParseTest, ConvertsParsedValuesWithoutPositions) {
  auto value = nlohmann::json::parse(R"({"b": [1, -1, 1.5, "s", null, true], "a": {}})");
  auto node = to_node(value);
  ASSERT_TRUE(node);
  EXPECT_FALSE(node->from_text());
  ASSERT_EQ(node->members.size(), 2u);
  EXPECT_EQ(node->members[0].key, "a");  // a parsed value holds its keys sorted
  const auto& items = node->members[1].value.items;
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].kind, Node::Kind::unsigned_integer);
  EXPECT_EQ(items[1].kind, Node::Kind::negative);
  EXPECT_EQ(items[2].kind, Node::Kind::floating);
  EXPECT_EQ(to_json(*node), value);
}

}  // namespace
}  // namespace velto::json_record
