/*
 * Turns stored strategies, an id with free-form JSON parameters, into typed click intervals and
 * compares either the result or the exact error text. Parsing goes in stages: the id picks the
 * kind, the parameters are read as that kind's record, and the interval is then held against a
 * floor of 20. The stored form is tested apart from this, because reading a StrategyConfig does
 * not check its parameters. Parameters that would be refused can therefore be stored and show up
 * as an error only when parse_strategy runs.
 */
#include "config/strategy.h"

#include <gtest/gtest.h>

namespace velto::config {
namespace {

// The parameters become a parsed value here, so errors about them later carry no line or column.
// Malformed JSON throws while the table of cases is built.
StrategyConfig strategy(const char* id, const char* params) { return StrategyConfig{id, nlohmann::json::parse(params)}; }

TEST(StrategyTest, ParsesBothKindsAtTheFloor) {
  // The floor is inclusive, so 20 must pass. The jitter may exceed its base, as in 20 with 1000.
  // 31536000000 needs more than 32 bits and shows that the interval is not cut down to a smaller
  // type.
  struct Case {
    StrategyConfig config;
    ClickStrategy expected;
  } cases[] = {
      {strategy("fixed_interval", R"({"intervalMs": 20})"), FixedInterval{20}},
      {strategy("fixed_interval", R"({"intervalMs": 100, "baseMs": 5})"), FixedInterval{100}},  // other keys ignored
      {strategy("fixed_interval", "[150]"), FixedInterval{150}},
      {strategy("jitter_interval", R"({"baseMs": 20, "jitterMs": 1000})"), JitterInterval{20, 1000}},  // jitter unbounded by base
      {strategy("jitter_interval", "[250, 120]"), JitterInterval{250, 120}},
      {strategy("fixed_interval", R"({"intervalMs": 31536000000})"), FixedInterval{31536000000}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_strategy(c.config);
    ASSERT_TRUE(parsed) << c.config.params.dump() << ": " << parsed.error().text();
    EXPECT_EQ(*parsed, c.expected) << c.config.params.dump();
  }
}

TEST(StrategyTest, RejectsWithTheParsersMessages) {
  // The stages show in the messages. A wrong id is refused before its parameters are read, so
  // "Fixed_interval" with {} is not found instead of lacking a field. The id is neither trimmed
  // nor changed in case, which leaves two spaces in the last message. Extra keys in an object are
  // ignored, but an extra array element is an error.
  struct Case {
    StrategyConfig config;
    const char* error;
  } cases[] = {
      {strategy("fixed_interval", R"({"intervalMs": 19})"), "invalid params: interval_ms 19 below MIN_INTERVAL_MS 20"},
      {strategy("jitter_interval", R"({"baseMs": 19, "jitterMs": 0})"), "invalid params: base_ms 19 below MIN_INTERVAL_MS 20"},
      {strategy("fixed_interval", "[150, 1]"), "invalid params: fixed_interval parse failed: invalid length 2, expected fewer elements in array"},
      {strategy("jitter_interval", "[250]"), "invalid params: jitter_interval parse failed: invalid length 1, expected struct JitterParams with 2 elements"},
      {strategy("fixed_interval", "[]"), "invalid params: fixed_interval parse failed: invalid length 0, expected struct FixedParams with 1 element"},
      {strategy("fixed_interval", "null"), "invalid params: fixed_interval parse failed: invalid type: null, expected struct FixedParams"},
      {strategy("jitter_interval", R"("x")"), "invalid params: jitter_interval parse failed: invalid type: string \"x\", expected struct JitterParams"},
      {strategy("jitter_interval", R"({})"), "invalid params: jitter_interval parse failed: missing field `baseMs`"},
      {strategy("jitter_interval", R"({"baseMs": 100})"), "invalid params: jitter_interval parse failed: missing field `jitterMs`"},
      {strategy("fixed_interval", R"({"intervalMs": 100.5})"), "invalid params: fixed_interval parse failed: invalid type: floating point `100.5`, expected u64"},
      {strategy("fixed_interval", R"({"intervalMs": -1})"), "invalid params: fixed_interval parse failed: invalid value: integer `-1`, expected u64"},
      {strategy("Fixed_interval", "{}"), "not found: Fixed_interval"},
      {strategy(" fixed_interval ", "{}"), "not found:  fixed_interval "},
  };
  for (const auto& c : cases) {
    auto parsed = parse_strategy(c.config);
    // Must stop the test here: asking a successful result for its error would be undefined
    // behaviour.
    ASSERT_FALSE(parsed) << c.error;
    EXPECT_EQ(parsed.error().text(), c.error);
  }
}

TEST(StrategyTest, ReadsAndWritesTheStoredForm) {
  // In text the parameters may be left off, which stores null and writes it back as null. Reading
  // accepts this, but parse_strategy refuses null for the same id.
  auto from_array = json_record::read_text<StrategyConfig>(R"(["fixed_interval"])");
  ASSERT_TRUE(from_array);
  EXPECT_TRUE(from_array->params.is_null());
  EXPECT_EQ(json_record::to_text(*from_array), R"({"id":"fixed_interval","params":null})");

  auto empty = json_record::read_text<StrategyConfig>("[]");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "invalid length 0, expected struct StrategyConfig with 2 elements at line 1 column 2");
  // The two fields are read first, and the error points at the third element, column 11, without
  // saying anything about the record.
  auto three = json_record::read_text<StrategyConfig>(R"(["a", {}, 1])");
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().text(), "trailing characters at line 1 column 11");

  // The builder must produce the key intervalMs, which the parser looks for, so that its result
  // can be parsed again.
  EXPECT_EQ(json_record::to_text(fixed_interval_strategy(100)), R"({"id":"fixed_interval","params":{"intervalMs":100}})");

  // In a partial strategy a null id means that none was given. The interval 5 lies below the floor
  // and still reads, because the limit is applied after the merge with the stored strategy.
  auto partial = json_record::read_value<PartialStrategyConfig>(nlohmann::json::parse(R"([null, {"intervalMs": 5}])"));
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->id);
  EXPECT_EQ(*partial->params, nlohmann::json::parse(R"({"intervalMs": 5})"));
  auto bad_id = json_record::read_value<PartialStrategyConfig>(nlohmann::json{{"id", 5}});
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().text(), "invalid type: integer `5`, expected a string");
  // Both places must be filled when reading from a parsed value, although either may be null.
  auto short_partial = json_record::read_value<PartialStrategyConfig>(nlohmann::json::parse("[null]"));
  ASSERT_FALSE(short_partial);
  EXPECT_EQ(short_partial.error().text(), "invalid length 1, expected struct PartialStrategyConfig with 2 elements");
}

TEST(StrategyTest, ListsTheTwoKinds) {
  // The order and wording are part of the result. The ids must stay the same as those
  // parse_strategy accepts, since an entry from this list may be used as a stored id.
  EXPECT_EQ(json_record::to_text(list_strategies()),
            R"([{"id":"fixed_interval","name":"Fixed Interval","description":"Use a constant interval between clicks."},)"
            R"({"id":"jitter_interval","name":"Jitter Interval","description":"Randomize interval around a base value within jitter bounds."}])");
}

}  // namespace
}  // namespace velto::config
