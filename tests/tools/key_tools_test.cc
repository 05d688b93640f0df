// The key tools without a display: which key the arguments name, the records of each action, the
// refusals, and that a SendInput that stops part-way leaves no key held.
#include "tools/builtins/key_tools.h"

#include <gtest/gtest.h>

#include "platform/virtual_keys.h"
#include "tools/fake_input.h"

namespace velto::tools {
namespace {

using nlohmann::json;
using platform::InputRecord;
using platform::KeyboardInput;
using testing::FakeInput;
using testing::SentRecords;

// Reduces the sent records to pairs of key code and "is a release", so a whole sequence can be
// compared in one expectation. std::get throws std::bad_variant_access on a record that is not
// keyboard input, so a stray mouse record fails the test instead of being skipped.
std::vector<std::pair<std::uint16_t, bool>> keys_of(const std::vector<InputRecord>& records) {
  std::vector<std::pair<std::uint16_t, bool>> keys;
  for (const auto& record : records) {
    const auto& key = std::get<KeyboardInput>(record);
    EXPECT_EQ(key.scan, 0);
    // Clearing the key-up bit leaves 0 for a plain press and a plain release alike; whatever bit
    // remains is one the key tools must not set.
    EXPECT_EQ(key.flags & ~platform::kKeyEventKeyUp, 0u) << "no extended, scan-code or Unicode flag";
    keys.emplace_back(key.vk, (key.flags & platform::kKeyEventKeyUp) != 0);
  }
  return keys;
}

// Rows follow the order of the rules: vk_code first, then code, then key. A "falls through" row
// pairs an unusable argument with a good later one, so the expected key shows which rule answered.
// For the masking row, 65601 is 65536 + 65, and its low 16 bits are 65, or 0x41.
TEST(KeyToolsTest, ResolvesTheKeyByTheFirstRuleThatGivesOne) {
  struct Case {
    const char* why;
    json args;
    std::optional<std::uint16_t> vk;
  } cases[] = {
      {"vk_code wins over code and key", {{"vk_code", 13}, {"code", "KeyA"}, {"key", "B"}}, 0x0D},
      {"only the low 16 bits of vk_code", {{"vk_code", 65601}}, 0x41},
      {"vk_code 0 is a key", {{"vk_code", 0}}, 0},
      {"negative vk_code is absent", {{"vk_code", -1}, {"key", "Enter"}}, 0x0D},
      {"fractional vk_code is absent", {{"vk_code", 65.5}}, std::nullopt},
      {"hex code", {{"code", "vk_a0"}}, 0xA0},
      {"hex code with a plus", {{"code", "vk_+1b"}}, 0x1B},
      {"hex code in upper case", {{"code", "vk_FFFF"}}, 0xFFFF},
      {"hex code too large falls through", {{"code", "vk_10000"}, {"key", "Tab"}}, 0x09},
      {"bare vk_ falls through", {{"code", "vk_"}, {"key", "a"}}, 0x41},
      {"not hex falls through", {{"code", "vk_zz"}, {"key", "Enter"}}, 0x0D},
      {"named key as code", {{"code", "ArrowDown"}}, 0x28},
      {"Key form", {{"code", "KeyA"}}, 0x41},
      {"Key form lower case", {{"code", "Keya"}}, 0x41},
      {"Digit form", {{"code", "Digit1"}}, 0x31},
      {"KeyAB is no form", {{"code", "KeyAB"}, {"key", "7"}}, 0x37},
      {"Key and a two-byte character is no form", {{"code", "Keyé"}}, std::nullopt},
      {"Digit12 is no form", {{"code", "Digit12"}}, std::nullopt},
      {"Key and a byte without a key", {{"code", "Key-"}}, std::nullopt},
      {"code as a number is absent", {{"code", 65}, {"key", "Space"}}, 0x20},
      {"lower-case letter", {{"key", "a"}}, 0x41},
      {"digit", {{"key", "7"}}, 0x37},
      {"blank", {{"key", " "}}, 0x20},
      {"every named key: Backspace", {{"key", "Backspace"}}, 0x08},
      {"every named key: Delete", {{"key", "Delete"}}, 0x2E},
      {"every named key: Escape", {{"key", "Escape"}}, 0x1B},
      {"names are case-sensitive", {{"key", "enter"}}, std::nullopt},
      {"Shift is not a known name", {{"key", "Shift"}}, std::nullopt},
      {"F5 is not a known name", {{"key", "F5"}}, std::nullopt},
      {"empty key", {{"key", ""}}, std::nullopt},
      {"punctuation has no key", {{"key", "-"}}, std::nullopt},
      {"no argument", json::object(), std::nullopt},
      {"arguments not an object", json::array({json{{"key", "a"}}}), std::nullopt},
  };
  // Both sides are optionals, so a resolved key 0 and no key at all compare as different; the
  // "vk_code 0 is a key" row depends on that.
  for (const auto& c : cases) EXPECT_EQ(resolve_virtual_key(c.args), c.vk) << c.why;
}

// Modifiers nest around the key: they go down as ctrl, alt, shift, meta and come up in the reverse
// order, so the first one pressed is the last one released.
TEST(KeyToolsTest, TapWrapsTheKeyInTheSetModifiersAndDownOrUpIgnoreThem) {
  const KeyModifiers all{.alt = true, .ctrl = true, .shift = true, .meta = true};
  using K = std::vector<std::pair<std::uint16_t, bool>>;
  // Four modifiers and one key, each pressed and released, make ten records. 0x11 opens and closes
  // the list, and 0x41 goes down and up in the middle while all four are held.
  EXPECT_EQ(keys_of(key_records(0x41, KeyAction::Tap, all)),
            (K{{0x11, false}, {0x12, false}, {0x10, false}, {0x5B, false}, {0x41, false}, {0x41, true},
               {0x5B, true}, {0x10, true}, {0x12, true}, {0x11, true}}));
  EXPECT_EQ(keys_of(key_records(0x41, KeyAction::Tap, {})), (K{{0x41, false}, {0x41, true}}));
  // A lone press or release yields exactly one record even with all four modifiers set, so a
  // caller that holds a key this way must send the modifiers as keys of their own.
  EXPECT_EQ(keys_of(key_records(0x41, KeyAction::Down, all)), (K{{0x41, false}}));
  EXPECT_EQ(keys_of(key_records(0x41, KeyAction::Up, all)), (K{{0x41, true}}));
}

// Nothing is converted to a boolean: the number 1 and the string "true" leave their modifier off,
// just as an explicit false does.
TEST(KeyToolsTest, OnlyTheBooleanTrueSetsAModifier) {
  const auto modifiers =
      read_modifiers(json{{"modifiers", {{"ctrl", 1}, {"alt", "true"}, {"shift", true}, {"meta", false}}}});
  EXPECT_FALSE(modifiers.ctrl);
  EXPECT_FALSE(modifiers.alt);
  EXPECT_TRUE(modifiers.shift);
  EXPECT_FALSE(modifiers.meta);
  // A list in place of the modifiers object must read as no modifiers and must not throw, even
  // though the list contains true.
  EXPECT_FALSE(read_modifiers(json{{"modifiers", json::array({true})}}).shift);
}

TEST(KeyToolsTest, ResultsAndRefusals) {
  // The records column counts what reaches the input over the whole call. The first row gives 4:
  // ctrl down, key down, key up, ctrl up. A refused call has 0, because the key is resolved before
  // anything is sent.
  struct Case {
    KeyAction action;
    json args;
    std::optional<std::string> error_code;
    json data;
    std::size_t records;
  } cases[] = {
      {KeyAction::Tap, {{"key", "a"}, {"modifiers", {{"ctrl", true}}}}, std::nullopt, {{"status", "tapped"}}, 4},
      {KeyAction::Down, {{"code", "KeyA"}}, std::nullopt, {{"status", "down"}}, 1},
      {KeyAction::Up, {{"vk_code", 16}}, std::nullopt, {{"status", "up"}}, 1},
      {KeyAction::Tap, {{"key", "enter"}}, "INVALID_ARGUMENT", json::object(), 0},
      {KeyAction::Down, nullptr, "INVALID_ARGUMENT", json::object(), 0},
  };
  for (const auto& c : cases) {
    FakeInput input;
    const ToolResult result = send_key(input, c.args, c.action);
    // An empty optional stands for success, so this ties the two fields together: success holds
    // exactly when there is no error code.
    EXPECT_EQ(result.success, !c.error_code) << c.args;
    EXPECT_EQ(result.error_code, c.error_code) << c.args;
    EXPECT_EQ(result.data, c.data) << c.args;
    std::size_t sent = 0;
    // Adds up the records over the calls, so the check does not depend on how they are split among
    // sends. A call of another kind makes std::get throw.
    for (const auto& call : input.calls) sent += std::get<SentRecords>(call).records.size();
    EXPECT_EQ(sent, c.records) << c.args;
  }
}

// The full tap would be six records: ctrl, shift and the key down, then the key, shift and ctrl
// up. Cutting it after the third is the worst point, since everything is pressed and nothing has
// been released yet.
TEST(KeyToolsTest, ASendThatStopsPartWayReleasesWhatItPressed) {
  FakeInput input;
  input.first_send_limit = 3;  // ctrl down, shift down, key down: the key and both modifiers are held
  input.error = 87;
  const auto result = send_key(input, json{{"key", "a"}, {"modifiers", {{"ctrl", true}, {"shift", true}}}}, KeyAction::Tap);
  EXPECT_EQ(result.error_code, "SEND_INPUT_FAILED_87");
  EXPECT_EQ(result.data, json::object());
  // Fatal on purpose, because the next check indexes the second call: the first is the cut-off
  // send and the second is the release.
  ASSERT_EQ(input.calls.size(), 2u);
  using K = std::vector<std::pair<std::uint16_t, bool>>;
  // The release runs backwards through what went down: the key, then shift, then ctrl. The key
  // therefore comes up while its modifiers are still held, as in a complete tap.
  EXPECT_EQ(keys_of(std::get<SentRecords>(input.calls[1]).records), (K{{0x41, true}, {0x10, true}, {0x11, true}}));
}

// With no record accepted nothing is held, so a release would be a key-up without a matching
// press. The single call counted is the refused attempt itself.
TEST(KeyToolsTest, AKeyDownThatIsRefusedSendsNoRelease) {
  FakeInput input;
  input.first_send_limit = 0;
  EXPECT_EQ(send_key(input, json{{"key", "a"}}, KeyAction::Down).error_code, "SEND_INPUT_FAILED_5");
  EXPECT_EQ(input.calls.size(), 1u);
}

// The tools are built with a null input because only their definitions are read and no key is
// sent.
TEST(KeyToolsTest, Definitions) {
  const json key_down = KeyDownTool(nullptr).definition().parameters;
  // The schema is compared as text, so names, types and descriptions are all pinned.
  // nlohmann::json keeps object keys sorted, which makes the text independent of the order in
  // which the properties were added.
  EXPECT_EQ(key_down.dump(),
            R"j({"properties":{"code":{"description":"Key code (e.g. ShiftLeft, KeyA, vk_a0)","type":"string"},)j"
            R"j("key":{"description":"Key label (e.g. Shift, Enter, A)","type":"string"},)j"
            R"j("vk_code":{"description":"Virtual key code (Windows only)","type":"number"}},"type":"object"})j");
  const auto tap = KeyTapTool(nullptr).definition();
  EXPECT_EQ(tap.name, "key_tap");
  EXPECT_EQ(tap.description, "Tap a single key with optional modifiers.");
  EXPECT_EQ(tap.parameters.dump(),
            R"j({"properties":{"code":{"description":"Key code (e.g. KeyA, Digit1, vk_1b)","type":"string"},)j"
            R"j("key":{"description":"Key label (e.g. Enter, Escape, A)","type":"string"},)j"
            R"j("modifiers":{"properties":{"alt":{"type":"boolean"},"ctrl":{"type":"boolean"},)j"
            R"j("meta":{"type":"boolean"},"shift":{"type":"boolean"}},"type":"object"},)j"
            R"j("vk_code":{"description":"Virtual key code (Windows only)","type":"number"}},"type":"object"})j");
  EXPECT_EQ(KeyUpTool(nullptr).definition().description, "Release a previously held key.");
}

}  // namespace
}  // namespace velto::tools
