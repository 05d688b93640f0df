// The type-text tool without a display: the Unicode records of a text, refusals, a partial send
// that leaves no character held, and a trace record that keeps the text's length only.
#include "tools/builtins/type_text_tool.h"

#include <gtest/gtest.h>

#include "tools/fake_input.h"
#include "tools/trace_capture.h"
#include "tools/tool_registry.h"

namespace velto::tools {
namespace {

using nlohmann::json;
using platform::KeyboardInput;
using testing::FakeInput;
using testing::SentRecords;

// (code unit, release) of each record; every record is a Unicode one with no virtual key.
std::vector<std::pair<char16_t, bool>> units_of(const std::vector<platform::InputRecord>& records) {
  std::vector<std::pair<char16_t, bool>> units;
  for (const auto& record : records) {
    // std::get throws for another kind of record, so a mouse record among these would fail the
    // test.
    const auto& key = std::get<KeyboardInput>(record);
    EXPECT_EQ(key.vk, 0);
    // With the release bit masked out, the Unicode flag must be the one flag left.
    EXPECT_EQ(key.flags & ~platform::kKeyEventKeyUp, platform::kKeyEventUnicode);
    // A Unicode record carries its code unit in the scan field, the virtual key being 0.
    units.emplace_back(key.scan, (key.flags & platform::kKeyEventKeyUp) != 0);
  }
  return units;
}

TEST(TypeTextToolTest, TextBecomesAPressAndAReleasePerCodeUnit) {
  using U = std::vector<std::pair<char16_t, bool>>;
  EXPECT_EQ(units_of(unicode_records(utf16_units("ab"))), (U{{u'a', false}, {u'a', true}, {u'b', false}, {u'b', true}}));
  // A newline goes out as the character 0x000A, not as a press of the Enter key.
  EXPECT_EQ(units_of(unicode_records(utf16_units("\n"))), (U{{0x000A, false}, {0x000A, true}}));
  // The emoji is U+1F600. Less 0x10000 that is 0xF600; its upper ten bits, 0x3D, give 0xD83D and
  // its lower ten, 0x200, give 0xDE00. Each half gets its own press and release.
  EXPECT_EQ(units_of(unicode_records(utf16_units("😀"))),
            (U{{0xD83D, false}, {0xD83D, true}, {0xDE00, false}, {0xDE00, true}}));
}

TEST(TypeTextToolTest, DecodesUtf8AndReplacesMalformedBytes) {
  EXPECT_EQ(utf16_units("жé€"), u"жé€");
  // The literal is split because the compiler would read \xFFb as one longer hex escape.
  EXPECT_EQ(utf16_units("a\xFF" "b"), u"a\uFFFDb");
  // Each malformed byte gets its own replacement character, so two bytes give two here and three
  // give three below.
  EXPECT_EQ(utf16_units("\xE2\x82"), u"\uFFFD\uFFFD");         // a cut sequence
  EXPECT_EQ(utf16_units("\xC0\xAF"), u"\uFFFD\uFFFD");         // an overlong form
  EXPECT_EQ(utf16_units("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
}

TEST(TypeTextToolTest, RefusesMissingNonStringOrEmptyTextAndSendsNothing) {
  // Besides an empty, a numeric, a missing and a null text, the list has arguments that are not an
  // object, including an array that merely contains the word "text".
  for (const json& args : {json{{"text", ""}}, json{{"text", 5}}, json::object(), json{{"text", nullptr}},
                           json::array({"text"}), json(nullptr)}) {
    auto input = std::make_shared<FakeInput>();
    const auto result = TypeTextTool(input).execute({}, args);
    EXPECT_EQ(result.error_code, "INVALID_ARGUMENT") << args;
    EXPECT_EQ(result.data, json::object()) << args;
    EXPECT_TRUE(input->calls.empty()) << args;
  }
}

TEST(TypeTextToolTest, SendsTheWholeTextInOneCall) {
  auto input = std::make_shared<FakeInput>();
  const auto result = TypeTextTool(input).execute({}, json{{"text", "hi"}});
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.data, (json{{"status", "typed"}}));
  ASSERT_EQ(input->calls.size(), 1u);
  // Two characters, each with a press and a release, make four records. The default context has no
  // stop to watch, so they need not be split over several calls.
  EXPECT_EQ(std::get<SentRecords>(input->calls[0]).records.size(), 4u);
}

TEST(TypeTextToolTest, ASendThatStopsAfterAPressReleasesThatCharacter) {
  auto input = std::make_shared<FakeInput>();
  // Three of the six records go in, which leaves b pressed.
  input->first_send_limit = 3;  // a down, a up, b down
  input->error = 1;
  const auto result = TypeTextTool(input).execute({}, json{{"text", "abc"}});
  EXPECT_EQ(result.error_code, "SEND_INPUT_FAILED_1");
  // The first call is the attempt at the whole text, the second the release of b. The unsent c is
  // not tried again.
  ASSERT_EQ(input->calls.size(), 2u);
  using U = std::vector<std::pair<char16_t, bool>>;
  EXPECT_EQ(units_of(std::get<SentRecords>(input->calls[1]).records), (U{{u'b', true}}));
}

// Input that makes the caller's stop request once it has taken `sends` calls.
class StopAfterSends final : public FakeInput {
 public:
  // Copies of a stop source share one state, so a request made through this copy reaches the token
  // the test took from its own source.
  StopAfterSends(std::stop_source stop, std::size_t sends) : stop_(std::move(stop)), sends_(sends) {}
  unsigned send_input(std::span<const platform::InputRecord> records) override {
    // The base class records the call first, so the count below already includes it.
    const unsigned inserted = FakeInput::send_input(records);
    // The stop comes after the records were taken, so this send still counts in full and the tool
    // can notice the stop before the next one at the earliest.
    if (calls.size() == sends_) stop_.request_stop();
    return inserted;
  }

 private:
  std::stop_source stop_;
  std::size_t sends_;
};

TEST(TypeTextToolTest, AStopEndsALongTextBetweenTwoWholeCharacters) {
  using U = std::vector<std::pair<char16_t, bool>>;
  std::stop_source stop;
  auto input = std::make_shared<StopAfterSends>(stop, 2);
  ToolContext context;
  context.stop = stop.get_token();
  // A character outside the BMP is two code units that go out together.
  const auto result = TypeTextTool(input).execute(context, json{{"text", "a😀" + std::string(10000, 'x')}});
  EXPECT_EQ(result.error_code, "CANCELLED");
  // The result does not say how much was typed, although two characters were already sent.
  EXPECT_EQ(result.data, json::object());
  ASSERT_EQ(input->calls.size(), 2u);
  EXPECT_EQ(units_of(std::get<SentRecords>(input->calls[0]).records), (U{{u'a', false}, {u'a', true}}));
  EXPECT_EQ(units_of(std::get<SentRecords>(input->calls[1]).records),
            (U{{0xD83D, false}, {0xD83D, true}, {0xDE00, false}, {0xDE00, true}}));

  // A stop that can come but does not: every character is typed.
  std::stop_source never;
  auto whole = std::make_shared<FakeInput>();
  context.stop = never.get_token();
  EXPECT_TRUE(TypeTextTool(whole).execute(context, json{{"text", "a😀b"}}).success);
  // With a stop that is possible, the text goes out one character per call: three calls for "a😀b",
  // although it has four code units. The surrogate pair is not divided.
  EXPECT_EQ(whole->calls.size(), 3u);
}

TEST(TypeTextToolTest, TheTraceRecordKeepsTheLengthNotTheText) {
  const auto trace = velto::testing::capture_trace([] {
    ToolRegistry registry("session", 7);
    registry.register_tool(std::make_unique<TypeTextTool>(std::make_shared<FakeInput>()));
    EXPECT_TRUE(invoke(registry, "type_text", "step", json{{"text", "s3crét pässword"}, {"extra", 1}}).success);
  });
  // The searched pieces are the plain ASCII parts around the accented letters, so they would be
  // found however the log writes é and ä.
  EXPECT_EQ(trace.text.find("s3cr"), std::string::npos);
  EXPECT_EQ(trace.text.find("word"), std::string::npos);
  ASSERT_EQ(trace.records.size(), 2u);
  EXPECT_EQ(trace.records[0]["event"], "tool.invoke");
  // The length is 15 although the text has 17 bytes, as é and ä take two bytes each in UTF-8. The
  // other argument is logged unchanged.
  EXPECT_EQ(trace.records[0]["payload"].dump(), R"({"args":{"extra":1,"text_length":15},"tool":"type_text"})");
  EXPECT_EQ(trace.records[1]["payload"].dump(),
            R"({"data":{"status":"typed"},"error_code":null,"success":true,"tool":"type_text"})");
}

TEST(TypeTextToolTest, Definition) {
  // A null input is enough because the definition is built without sending anything.
  const auto definition = TypeTextTool(nullptr).definition();
  EXPECT_EQ(definition.description, "Type a unicode string.");
  EXPECT_EQ(definition.parameters.dump(),
            R"({"properties":{"text":{"description":"Text to type","type":"string"}},"required":["text"],"type":"object"})");
}

}  // namespace
}  // namespace velto::tools
