// The "fields" object of a log line: how each recorded kind is written, the text rule, and the
// map rules (a later field replaces an earlier one; keys in byte order).
#include "logger/field_visitor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace velto::logger {
namespace {

// Records fields in a `LogFieldVisitor` and compares the object that `dump()` returns with literal
// text or with what the JSON library writes. Table cases fix the rule for each kind of value, such
// as text that is itself JSON being written as that JSON. Other tests check that a payload gives
// the same line whether handed over as text or as a value, and that names are unique and sorted. A
// random test then compares many mixed records with the library. Recorded texts are borrowed, so
// they must outlive the visitor.
struct FieldCase {
  const char* covers;
  std::string name;
  FieldValue value;
  std::string expected_json;
};

// Both ends of the byte range and the last ASCII value, which shows that bytes are written as
// unsigned numbers.
const std::uint8_t kBytes[] = {0, 127, 255};

TEST(LogFieldVisitorTest, WritesEachRecordedKindByItsRule) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Text that parses as JSON is written as the parsed value, otherwise as a string: "12" gives 12,
  // while "01" and the overflowing "1e400" stay strings. If the text is a JSON string, its content
  // is tried once more, and an object or array in it is unwrapped. If that fails, the original
  // text stays with its quotes, except in `payload`, where `"quoted"` becomes the bare word.
  const std::vector<FieldCase> cases = {
      {"float", "f", 1.5, "1.5"},
      {"whole float keeps its point", "f", 100.0, "100.0"},
      {"NaN is null", "f", nan, "null"},
      {"infinity is null", "f", inf, "null"},
      {"negative infinity is null", "f", -inf, "null"},
      {"signed", "i", std::int64_t{-3}, "-3"},
      {"unsigned at its top", "u", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {"boolean", "b", false, "false"},
      {"bytes are an array of numbers", "raw", Bytes{kBytes}, "[0,127,255]"},
      {"text null is null", "intent_id", Text{"null"}, "null"},
      {"text number is a number", "n", Text{"12"}, "12"},
      {"text true is true", "n", Text{"true"}, "true"},
      {"a plain word stays a string", "stop_reason", Text{"user_stop"}, R"("user_stop")"},
      {"a quoted word keeps its quotes", "n", Text{R"("quoted")"}, R"("\"quoted\"")"},
      {"payload holding a quoted word is the word", "payload", Text{R"("quoted")"}, R"("quoted")"},
      {"payload encoded twice is unwrapped", "payload", Text{R"("{\"a\":1}")"}, R"({"a":1})"},
      {"a _json field encoded twice is unwrapped", "window_guard_json", Text{R"("{\"a\":1}")"}, R"({"a":1})"},
      {"any field encoded twice as an object is unwrapped", "other", Text{R"("{\"a\":1}")"}, R"({"a":1})"},
      {"white space before the inner document", "payload", Text{R"(" [1, 2]")"}, "[1,2]"},
      {"inner text that only looks like JSON stays", "n", Text{R"("[oops")"}, R"("\"[oops\"")"},
      {"white space around the document", "n", Text{" [1, 2] "}, "[1,2]"},
      {"an object text is the object", "strategy_params", Text{R"({"intervalMs":100})"}, R"({"intervalMs":100})"},
      {"broken JSON stays a string", "n", Text{"{bad"}, R"("{bad")"},
      {"empty text stays a string", "n", Text{""}, R"("")"},
      {"out-of-range number stays a string", "n", Text{"1e400"}, R"("1e400")"},
      {"negative decimal with exponent", "n", Text{"-1.5e3"}, "-1500.0"},
      {"a leading zero is no JSON number", "n", Text{"01"}, R"("01")"},
      {"a lone minus", "n", Text{"-"}, R"("-")"},
      {"a time stamp stays a string", "ts", Text{"2025-03-04T05:06:07Z"}, R"("2025-03-04T05:06:07Z")"},
      {"a literal with white space around it", "n", Text{" true\n"}, "true"},
      {"a word that begins like a literal", "n", Text{"trueish"}, R"("trueish")"},
      {"a sentence that begins like a literal", "message", Text{"trace event"}, R"("trace event")"},
      {"shown value by the text rule", "message", Shown{"app started"}, R"("app started")"},
      {"shown list is an array", "source_chain", Shown{R"(["a", "b"])"}, R"(["a","b"])"},
      {"non-ASCII text as UTF-8", "n", Text{"\xc3\xa9 \xe2\x98\x83"}, "\"\xc3\xa9 \xe2\x98\x83\""},
      {"control characters escaped", "n", Text{"a\nb\"c"}, R"("a\nb\"c")"},
      {"invalid UTF-8 is replaced", "n", Text{"a\xff"}, "\"a\xef\xbf\xbd\""},
  };
  // A fresh visitor per case means the line holds this one field and can be compared whole.
  for (const FieldCase& c : cases) {
    LogFieldVisitor visitor;
    visitor.record({c.name, c.value});
    EXPECT_EQ(visitor.dump(), "{\"" + c.name + "\":" + c.expected_json + "}") << c.covers;
  }
}

// A trace payload is recorded as a JSON value instead of its text: the line must be the same.
TEST(LogFieldVisitorTest, AJsonObjectIsWrittenAsTheTextOfItsSerialFormWouldBe) {
  using nlohmann::json;
  struct JsonCase {
    const char* covers;
    json value;
  };
  // Keys and strings with bad UTF-8, numbers without a JSON form and integers at their limits are
  // included because the two paths could easily differ there.
  const std::vector<JsonCase> cases = {
      {"empty object", json::object()},
      {"a 32-bit float widened", {{"effective_threshold", static_cast<double>(0.8f)}}},
      {"whole float keeps its point", {{"f", 100.0}}},
      {"NaN and infinity are null", {{"a", std::nan("")}, {"b", std::numeric_limits<double>::infinity()}}},
      {"integers at their limits",
       {{"i", std::numeric_limits<std::int64_t>::min()}, {"u", std::numeric_limits<std::uint64_t>::max()}}},
      {"keys in byte order", {{"zeta", 1}, {"Zeta", 2}, {"alpha", nullptr}}},
      {"nested objects and arrays", {{"rect", {{"h", 3}, {"w", -4}}}, {"topk", json::array({1.5, "x", false})}}},
      {"a string holding JSON stays a string", {{"inner", R"({"a":1})"}, {"word", R"("quoted")"}}},
      {"control characters and non-ASCII text", {{"t", "a\nb\"c \xc3\xa9"}}},
      {"invalid UTF-8 in a value and a key", {{"v", "a\xff"}, {"k\xfe", 1}}},
      {"an array payload", json::array({1, json::object()})},
  };
  for (const JsonCase& c : cases) {
    // Compact, without escaping non-ASCII text. The `replace` handler writes U+FFFD for invalid
    // UTF-8; the library's default would throw on the "a\xff" case.
    const std::string text = c.value.dump(-1, ' ', false, json::error_handler_t::replace);
    LogFieldVisitor from_text;
    from_text.record({"payload", Text{text}});
    // The case is const and `Json` takes a pointer, so a local copy is made that outlives the
    // visitor.
    json value = c.value;
    LogFieldVisitor from_value;
    from_value.record({"payload", Json{&value}});
    EXPECT_EQ(from_value.dump(), from_text.dump()) << c.covers;
  }
}

TEST(LogFieldVisitorTest, ALaterFieldOfTheSameNameReplacesTheEarlierOne) {
  LogFieldVisitor visitor;
  visitor.record({"message", Shown{"error event"}});
  visitor.record({"event", Text{"error"}});
  // The replacement is of another kind than the first "message", `Text` after `Shown`: the name
  // alone decides. The new value does not keep the old place either, since the output is sorted.
  visitor.record({"message", Text{"target unsupported"}});
  EXPECT_EQ(visitor.dump(), R"({"event":"error","message":"target unsupported"})");
}

TEST(LogFieldVisitorTest, WritesKeysInByteOrderNotRecordingOrder) {
  LogFieldVisitor visitor;
  visitor.record({"zeta", std::int64_t{1}});
  visitor.record({"Zeta", std::int64_t{2}});
  visitor.record({"alpha", std::int64_t{3}});
  visitor.record({"alpha_json", std::int64_t{4}});
  visitor.record({"alpha.b", std::int64_t{5}});
  // Upper case sorts before lower case, and a name sorts before longer ones that begin with it.
  // The dot (0x2E) comes before the underscore (0x5F), so "alpha.b" precedes "alpha_json".
  EXPECT_EQ(visitor.dump(), R"({"Zeta":2,"alpha":3,"alpha.b":5,"alpha_json":4,"zeta":1})");
}

// The line is written without the JSON library's objects; the library stays the reference for what
// each value looks like. Strings of any bytes (malformed UTF-8, control characters, text that
// parses as JSON) and repeated names, against the object the library itself would write.
TEST(LogFieldVisitorTest, WritesWhatTheJsonLibrarysObjectOfTheSameFieldsWouldBe) {
  using nlohmann::json;
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 random(20261220);
  // Includes names with their own text rule, such as "payload", and names that need escaping or
  // hold non-ASCII bytes.
  const std::vector<std::string> names = {"a", "b", "payload", "window_guard_json", "message", "Z", "\xc3\xa9", "k\x01"};
  // Fragments joined at random give valid and broken JSON as well as whole, overlong and cut-off
  // UTF-8 sequences. Two fragments can also form something new, such as "[1," followed by "1" and
  // "]".
  const std::vector<std::string> pieces = {"a", "\"", "\\", "\n", "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xe2\x98\x83",
                                           "\xf0\x9f\x98\x80", "\xff", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                           "\xe2\x98", "\xe0\x80\x80", "\xf0\x80\x80\x80", "{", "}", "[1,", "]", "1", "null", " ", "\"x\""};
  for (int round = 0; round < 2000; ++round) {
    LogFieldVisitor visitor;
    // Assigning to an existing key overwrites it, which matches the rule that a later field
    // replaces an earlier one.
    json reference = json::object();
    const int count = 1 + static_cast<int>(random() % 6);
    std::vector<std::string> texts;  // the fields borrow their texts
    // Without this, a growing vector could move its strings and leave the visitor with views of
    // freed memory. At most `count` texts are added, so the storage stays put.
    texts.reserve(static_cast<std::size_t>(count));
    for (int f = 0; f < count; ++f) {
      const std::string& name = names[random() % names.size()];
      std::string text;
      // Joins none to four pieces, so empty text occurs as well.
      for (int p = static_cast<int>(random() % 5); p > 0; --p) text += pieces[random() % pieces.size()];
      texts.push_back(text);
      // 0 gives an integer, 1 a float and 2 a shown text; 3 and 4 both give plain text, which
      // makes it the most frequent kind.
      switch (random() % 5) {
        case 0: {
          // The generator yields 0 to 4294967295. Widening before the subtraction moves that to
          // -2147483648 to 2147483647, so negative numbers occur too.
          const auto value = static_cast<std::int64_t>(random()) - (1LL << 31);
          visitor.record({name, value});
          reference[name] = value;
          break;
        }
        case 1: {
          const double value = static_cast<double>(random()) / 7.0;
          visitor.record({name, value});
          reference[name] = value;
          break;
        }
        case 2:
          visitor.record({name, Shown{texts.back()}});
          // The reference takes its value from `text_field_value`, so this test checks how values
          // are written and merged. The text rule itself is pinned by the literal cases of the
          // first test.
          reference[name] = text_field_value(name, texts.back());
          break;
        default:
          visitor.record({name, Text{texts.back()}});
          reference[name] = text_field_value(name, texts.back());
          break;
      }
    }
    // Stops at the first difference. The reference uses the `replace` handler as well, because
    // many of the random strings are malformed.
    ASSERT_EQ(visitor.dump(), reference.dump(-1, ' ', false, json::error_handler_t::replace)) << "round " << round;
  }
}

TEST(LogFieldVisitorTest, AJsonTextIsWrittenAsTheValueItIsTheTextOf) {
  using nlohmann::json;
  // Mixes a nested null, a float, an integer and a string that needs escaping.
  json value = {{"event", {{"key", nullptr}, {"x", 1.5}}}, {"run_id", 7}, {"t", "a\nb \xc3\xa9"}};
  const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  LogFieldVisitor from_text;
  from_text.record({"payload", JsonText{text}});
  LogFieldVisitor from_value;
  from_value.record({"payload", Json{&value}});
  EXPECT_EQ(from_text.dump(), from_value.dump());
  // The serial form stands unchanged inside the line. Its keys are already sorted, as the library
  // wrote them.
  EXPECT_EQ(from_text.dump(), "{\"payload\":" + text + "}");
}

}  // namespace
}  // namespace velto::logger
