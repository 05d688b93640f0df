/*
 * Checks that JSON text becomes a `Node` tree with byte offsets, or an error naming line and
 * column. `parse` is tested directly first; it then serves as the reference for
 * `parse_outer_positions`, and that in turn for the overload that reads from a `TextSource`. The
 * tables `syntax_faults()` and `documents()` feed several of these tests, while `shape()` and
 * `outcome()` flatten a result to one string so that two parsers can be compared with a single
 * equality. The last test converts from and to nlohmann values.
 */
#include "json_record/node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::json_record {
namespace {

// Both members named "a" survive, in the order of the text, rather than the later replacing the
// earlier. The way a number is written decides its kind: 1.0 and 1e2 are floating although their
// values are whole. Offsets count bytes from 0, so the one leading space puts `begin` at 1.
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

// The first four rows sit on each side of 2^64-1 and -2^63: one step past either limit the parser
// turns to a float instead of failing. "-0" is floating too, as an integer could not keep its
// sign.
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

struct FaultCase {
  // An owning string, because several texts are put together at run time.
  std::string text;
  const char* error;
};

// Every syntax fault the parser names, with where it names it.
const std::vector<FaultCase>& syntax_faults() {
  // Built once and kept for the whole run, so the returned reference stays valid in the loops of
  // its callers. Columns count bytes from 1 and name the byte where the fault shows: in "{} x" the
  // x is the fourth. At the end of the text the column is the number of bytes on that line, hence
  // 0 for an empty text. Invalid UTF-8 is named at the closing quote, not at the bad byte: "\xff"
  // between quotes is byte 2, yet the column is 3.
  static const std::vector<FaultCase> cases = {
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
      // Faults at the end of a long run of plain characters, which the parser copies in one go.
      {"\"" + std::string(40, 'a') + "\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 42"},
      {"\"" + std::string(40, 'a'), "EOF while parsing a string at line 1 column 41"},
      {"\"" + std::string(40, 'a') + "\\", "EOF while parsing a string at line 1 column 42"},
      {"\"" + std::string(40, 'a') + "\\u12", "EOF while parsing a string at line 1 column 45"},
      {"[\"" + std::string(40, 'a') + "\xc3\"]", "invalid unicode code point at line 1 column 44"},
  };
  return cases;
}

TEST(ParseTest, NamesEverySyntaxFaultWithItsPosition) {
  for (const auto& c : syntax_faults()) {
    auto node = parse(c.text);
    ASSERT_FALSE(node) << c.text;
    EXPECT_EQ(node.error().text(), c.error) << c.text;
  }
}

// The last depth accepted; the fault table holds the other side, where the 128th bracket is
// refused.
TEST(ParseTest, AcceptsNestingUpToTheLimit) {
  EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')));
}

// The raw literal leaves the escapes for the parser to decode. The pair d83d, de00 joins into
// U+1F600, which is the four bytes f0 9f 98 80, not two separate characters of three bytes.
TEST(ParseTest, DecodesEscapesAndSurrogatePairs) {
  auto node = parse(R"("\"\\\/\b\f\n\r\t\u0041\ud83d\ude00")");
  ASSERT_TRUE(node) << node.error().text();
  EXPECT_EQ(node->string, "\"\\/\b\f\n\r\tA\xf0\x9f\x98\x80");
}

// Plain characters are copied a run at a time, so a wrong run boundary would drop or double
// characters next to an escape. The rows put escapes before, between and after runs, and include a
// string with no run at all.
TEST(ParseTest, CopiesRunsOfPlainCharactersAroundEscapes) {
  struct Case {
    std::string text;
    std::string value;
  } cases[] = {
      {"\"\"", ""},
      {"\"" + std::string(100, 'x') + "\"", std::string(100, 'x')},
      {"\"abc\\ndef\"", "abc\ndef"},                                  // a run on each side of an escape
      {"\"\\n\\tabc\"", "\n\tabc"},                                   // escapes first
      {"\"abc\\u00e9\\u00e9xyz\"", "abc\xc3\xa9\xc3\xa9xyz"},          // two escapes between runs
      {"\"\xe2\x82\xac \xf0\x9f\x98\x80!\"", "\xe2\x82\xac \xf0\x9f\x98\x80!"},  // several bytes a character
      {"\"a\\\"b\\\\\"", "a\"b\\"},                                   // a quote and a backslash escaped
  };
  for (const auto& c : cases) {
    auto node = parse(c.text);
    ASSERT_TRUE(node) << c.text << ": " << node.error().text();
    EXPECT_EQ(node->string, c.value) << c.text;
  }
}

// The tree as text, positions included, to compare two parses whole.
std::string shape(const Node& node) {
  // Offsets are printed even when absent, so a node without positions never looks the same as one
  // that has them.
  std::string out = std::to_string(static_cast<int>(node.kind)) + "@" + std::to_string(node.begin) + "-" +
                    std::to_string(node.end) + ":";
  switch (node.kind) {
    case Node::Kind::null: break;
    case Node::Kind::boolean: out += node.boolean ? "true" : "false"; break;
    case Node::Kind::negative: out += std::to_string(node.negative); break;
    case Node::Kind::unsigned_integer: out += std::to_string(node.unsigned_integer); break;
    // `dump` writes enough digits to tell any two doubles apart; `std::to_string` stops at six
    // decimals and would show 1e-9 as zero.
    case Node::Kind::floating: out += nlohmann::json(node.floating).dump(); break;
    // Dumping quotes and escapes the content, so a bracket or comma inside a string cannot be
    // mistaken for structure.
    case Node::Kind::string: out += nlohmann::json(node.string).dump(); break;
    case Node::Kind::array:
      out += "[";
      for (const auto& item : node.items) out += shape(item) + ",";
      out += "]";
      break;
    case Node::Kind::object:
      out += "{";
      // Members are written in stored order with their `key_end`, so a reordered repeated key or a
      // shifted key offset shows up as a difference.
      for (const auto& member : node.members)
        out += nlohmann::json(member.key).dump() + "#" + std::to_string(member.key_end) + "=" + shape(member.value) + ",";
      out += "}";
      break;
  }
  return out;
}

// A shape begins with the number of its kind, so a tree can never equal an error text.
std::string outcome(const Result<Node>& node) { return node ? shape(*node) : "error: " + node.error().text(); }

// Each text must be an object or an array at the top, since the test of outer positions walks
// either its members or its items. The run of 300 characters is longer than the largest piece used
// below, so it is always split.
const std::vector<std::string>& documents() {
  static const std::vector<std::string> texts = {
      R"( {"cmd": "start", "args": {"request": {"events": [{"timeMs": 10, "data": {"a": [1, -2, 3.5e2]}}]}}, "x": null} )",
      R"({"a": "x\u00e9\ud83d\ude00\n\"q", "a": [true, false, null, -0, 18446744073709551616, 1e-400]})",
      "[\"" + std::string(300, 'z') + "\\t\", {\"k\": \"\xc3\xa9\xe2\x82\xac\"}, [[[]]], {}]",
  };
  return texts;
}

// Offsets here are zero-based and ends are exclusive: the outer object opens at 1 and closes at
// 25, so `end` is 26. The quote that closes "a" is at 4, so its `key_end` is 5. The nested object
// and its key carry no offsets.
TEST(ParseTest, OuterPositionsAreKeptForTheOutermostValueAndItsKeysOnly) {
  auto node = parse_outer_positions(R"( {"a": {"b": [1]}, "c": 2} )");
  ASSERT_TRUE(node) << node.error().text();
  EXPECT_EQ(node->begin, 1u);
  EXPECT_EQ(node->end, 26u);
  ASSERT_EQ(node->members.size(), 2u);
  EXPECT_EQ(node->members[0].key_end, 5u);
  EXPECT_EQ(node->members[1].key_end, 22u);
  const Node& inner = node->members[0].value;
  EXPECT_FALSE(inner.from_text());
  EXPECT_EQ(inner.members[0].key_end, no_offset);
  EXPECT_FALSE(inner.members[0].value.items[0].from_text());
  EXPECT_FALSE(node->members[1].value.from_text());
  // Inside, the same tree as the positions taken off one by one.
  for (const auto& text : documents()) {
    auto whole = parse(text);
    auto outer = parse_outer_positions(text);
    // Both must have parsed before either is dereferenced below.
    ASSERT_TRUE(whole && outer) << text;
    if (outer->kind == Node::Kind::object) {
      for (std::size_t k = 0; k < outer->members.size(); ++k)
        EXPECT_EQ(shape(outer->members[k].value), shape(without_positions(whole->members[k].value))) << text;
    } else {
      for (std::size_t k = 0; k < outer->items.size(); ++k)
        EXPECT_EQ(shape(outer->items[k]), shape(without_positions(whole->items[k]))) << text;
    }
  }
  // Dropping inner positions must not change error reporting, so each fault gives the same line
  // and column from both parsers.
  for (const auto& c : syntax_faults()) EXPECT_EQ(outcome(parse_outer_positions(c.text)), outcome(parse(c.text))) << c.text;
}

// Hands a text over in pieces of a given size, with an empty piece before each to show that one
// that brings nothing is no end.
class Pieces final : public TextSource {
 public:
  Pieces(std::string text, std::size_t size) : text_(std::move(text)), size_(size) {}
  bool append_next(std::string& text) override {
    // False means the end and is returned only once everything was handed over; an empty text ends
    // at the first call.
    if (at_ >= text_.size()) return false;
    // The flag flips on each call, so calls alternate between adding nothing and adding a piece.
    // For "abc" in twos the calls bring nothing, "ab", nothing, "c", and then false.
    if ((empty_ = !empty_)) return true;
    // `append` stops at the end of `text_`, so the last piece may be short. `at_` may then pass
    // the end, which the `>=` above allows for.
    text.append(text_, at_, size_);
    at_ += size_;
    return true;
  }

 private:
  std::string text_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool empty_ = false;
};

TEST(ParseTest, ATextThatArrivesInPiecesReadsAsTheWholeText) {
  std::vector<std::string> texts = documents();
  for (const auto& c : syntax_faults()) texts.push_back(c.text);
  for (const auto& text : texts) {
    const std::string whole = outcome(parse_outer_positions(text));
    // Size 1 cuts inside every escape, keyword, number and multi-byte character, so the parser has
    // to resume in the middle of each.
    for (std::size_t size : {1, 2, 3, 7, 64}) {
      // Source and buffer are made anew for each size, because a source can be read only once and
      // the buffer has to start empty.
      Pieces source(text, size);
      std::string growing;
      EXPECT_EQ(outcome(parse_outer_positions(source, growing)), whole) << "pieces of " << size << ": " << text;
      // A fault ends the reading where it is found; the rest need not come.
      EXPECT_EQ(text.substr(0, growing.size()), growing) << "pieces of " << size;
    }
  }
}

// A value that is already parsed has no text behind it, so its nodes have no offsets to carry.
TEST(ParseTest, ConvertsParsedValuesWithoutPositions) {
  auto value = nlohmann::json::parse(R"({"b": [1, -1, 1.5, "s", null, true], "a": {}})");
  auto node = to_node(value);
  ASSERT_TRUE(node);
  EXPECT_FALSE(node->from_text());
  ASSERT_EQ(node->members.size(), 2u);
  EXPECT_EQ(node->members[0].key, "a");  // a parsed value holds its keys sorted
  // "b" comes first in the text but second after sorting, hence index 1.
  const auto& items = node->members[1].value.items;
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].kind, Node::Kind::unsigned_integer);
  EXPECT_EQ(items[1].kind, Node::Kind::negative);
  EXPECT_EQ(items[2].kind, Node::Kind::floating);
  // nlohmann compares numbers by value across its number types, so 1 equals 1.0 here; the kinds
  // therefore need the separate checks above.
  EXPECT_EQ(to_json(*node), value);
}

}  // namespace
}  // namespace velto::json_record
