// The recorded event format: each record read from its object and array forms, the exact error of
// each broken rule, and what is written back (every key, nulls where empty, table order).
#include <gtest/gtest.h>

#include "recording/recorded_event.h"

namespace velto::recording {
namespace {

// One row of a read table. `what` labels the row in a failure, and `error` is compared with the
// error's `message`, not with the longer `text()` that is printed for an unexpected refusal.
struct ReadCase {
  const char* what;
  const char* json;
  const char* error;  // empty: accepted
};

// Reads each row as a T, which the caller has to name because no argument carries it. An accepted
// row proves acceptance alone, so the values read need their own checks elsewhere. The ASSERT
// returns from this helper only: rows after a wrongly accepted one are skipped, but the calling
// test goes on to its next table.
template <class T>
void check_reads(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    auto read = json_record::read_text<T>(c.json);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(read) << c.what << ": " << read.error().text();
    } else {
      // Must stop here, because the message compared below exists only for a refused read.
      ASSERT_FALSE(read) << c.what;
      EXPECT_EQ(read.error().message, c.error) << c.what;
    }
  }
}

TEST(RecordedEventTest, ReadsAndRefusesEventsByTheRules) {
  // The rows separate a wrong type from a wrong range: 1.5 is no integer and gives "invalid type",
  // while -1 is an integer outside u64 and gives "invalid value". With several names missing, the
  // first in table order is reported. In the array form the position names the field: the event
  // may leave off its seven optional places after the third, but coords and modifiers need their
  // four.
  check_reads<RecordedEvent>({
      {"the three required keys alone", R"({"eventType":"key.down","ts":"t","timeMs":5})", ""},
      {"missing ts", R"({"eventType":"key.down","timeMs":5})", "missing field `ts`"},
      {"missing all three names eventType first", R"({})", "missing field `eventType`"},
      {"ts given twice", R"({"eventType":"a","ts":"t","ts":"u","timeMs":1})", "duplicate field `ts`"},
      {"negative timeMs", R"({"eventType":"a","ts":"t","timeMs":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"fractional timeMs", R"({"eventType":"a","ts":"t","timeMs":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"modifiers with alt alone names ctrl", R"({"eventType":"a","ts":"t","timeMs":1,"modifiers":{"alt":true}})",
       "missing field `ctrl`"},
      {"modifiers null is none", R"({"eventType":"a","ts":"t","timeMs":1,"modifiers":null})", ""},
      {"a key the record lacks", R"({"eventType":"a","ts":"t","timeMs":1,"extra":[1,2]})", ""},
      {"button that is not text", R"({"eventType":"a","ts":"t","timeMs":1,"button":1})",
       "invalid type: integer `1`, expected a string"},
      {"array form with the required three", R"(["key.up","t",7])", ""},
      {"array form too short", R"(["key.up","t"])", "invalid length 2, expected struct RecordedEvent with 10 elements"},
      {"coords as a short array", R"({"eventType":"a","ts":"t","timeMs":1,"coords":[1,2]})",
       "invalid length 2, expected struct RecordedCoords with 4 elements"},
      {"modifiers as a short array", R"({"eventType":"a","ts":"t","timeMs":1,"modifiers":[true]})",
       "invalid length 1, expected struct RecordedModifiers with 4 elements"},
  });
}

TEST(RecordedEventTest, AnEventWithoutOptionalKeysIsWrittenBackWithThemAsNull) {
  auto read = json_record::read_text<RecordedEvent>(R"({"timeMs":9,"ts":"2025-01-01T00:00:00+00:00","eventType":"key.up","extra":1})");
  ASSERT_TRUE(read);
  // The input had its keys in another order and one the record lacks. The text written back
  // follows the table order, and `extra` is gone, since reading did not keep it.
  EXPECT_EQ(json_record::to_text(*read),
            R"({"eventType":"key.up","ts":"2025-01-01T00:00:00+00:00","timeMs":9,"coords":null,"button":null,)"
            R"("key":null,"code":null,"text":null,"modifiers":null,"data":null})");
}

TEST(RecordedEventTest, RoundTripsWhatItWrites) {
  // Already in the writer's own form, with the ten keys in table order and coordinates with a
  // decimal point, so the result can be compared character for character.
  const char* text =
      R"({"eventType":"mouse.down","ts":"t","timeMs":12,"coords":{"windowX":12.0,"windowY":null,"screenX":3.5,)"
      R"("screenY":-4.0},"button":"left","key":null,"code":null,"text":null,)"
      R"("modifiers":{"alt":false,"ctrl":true,"shift":false,"meta":true},"data":{"a":1,"b":[null]}})";
  auto read = json_record::read_text<RecordedEvent>(text);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(json_record::to_text(*read), text);
  auto again = json_record::read_text<RecordedEvent>(json_record::to_text(*read));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *read);
  // An integer coordinate is a number equal to it when written back.
  auto integer = json_record::read_text<RecordedEvent>(R"({"eventType":"a","ts":"t","timeMs":1,"coords":[12,null,null,null]})");
  // Position 0 of the coords array is windowX, so 12 lands there and the three nulls leave the
  // others empty. The integer is kept as a floating point number.
  ASSERT_TRUE(integer);
  EXPECT_EQ(integer->coords->window_x, 12.0);
  EXPECT_EQ(json_record::to_value(*integer)["coords"]["windowX"], 12.0);
}

TEST(RecordedEventTest, TheTracePayloadFormSortsKeysAtEveryDepth) {
  // Filled by position: type, ts, time, coords, button, key, code, text, modifiers, data. Coords
  // run windowX, windowY, screenX, screenY, and modifiers alt, ctrl, shift, meta, so a reordered
  // member would show up in the text below.
  RecordedEvent event{"key.down", "t", 1, RecordedCoords{1, 2, 3, 4}, std::nullopt, "Enter", "vk_0d",
                      std::nullopt, RecordedModifiers{true, false, false, false}, nlohmann::json{{"z", 1}, {"a", 2}}};
  // `to_value` gives a plain nlohmann object, which sorts its keys, unlike the table order of
  // `to_text`. Hence `button` comes first here, and `a` before `z` inside data.
  EXPECT_EQ(json_record::to_value(event).dump(),
            R"({"button":null,"code":"vk_0d","coords":{"screenX":3.0,"screenY":4.0,"windowX":1.0,"windowY":2.0},)"
            R"("data":{"a":2,"z":1},"eventType":"key.down","key":"Enter",)"
            R"("modifiers":{"alt":true,"ctrl":false,"meta":false,"shift":false},"text":null,"timeMs":1,"ts":"t"})");
}

TEST(RecordedEventTest, ReadsReplayRequestsAndStartOptionsByTheRules) {
  // An absent `events` is accepted, but an explicit null is not the same as absent and is refused.
  // 4294967296 is 2 to the 32nd, one more than a u32 holds.
  check_reads<RecordingReplayRequest>({
      {"session id alone replays nothing", R"({"sessionId":"s"})", ""},
      {"events null is refused", R"({"sessionId":"s","events":null})", "invalid type: null, expected a sequence"},
      {"no session id", R"({"events":[]})", "missing field `sessionId`"},
      {"replay count beyond u32", R"({"sessionId":"s","replayCount":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"negative target pid", R"({"sessionId":"s","targetPid":-5})", "invalid value: integer `-5`, expected u32"},
      {"array form, session id only", R"(["s"])", ""},
      {"array form, empty", R"([])", "invalid length 0, expected struct RecordingReplayRequest with 9 elements"},
      {"an event inside is read by its own rules", R"({"sessionId":"s","events":[{"eventType":"a","timeMs":1}]})",
       "missing field `ts`"},
  });
  // No option is required, so both an empty object and an empty array are accepted; the rectangle
  // inside still needs its four numbers once it is given.
  check_reads<StartRecordingOptions>({
      {"nothing", R"({})", ""},
      {"empty array", R"([])", ""},
      {"window rect as a short array", R"({"windowRectStart":[1,2,3]})",
       "invalid length 3, expected struct RecordingWindowRect with 4 elements"},
  });
  // The array's order is x, y, width, height, and both forms must give the same rectangle.
  auto as_array = json_record::read_text<StartRecordingOptions>(R"({"windowRectStart":[10,20,800,600]})");
  auto as_object = json_record::read_text<StartRecordingOptions>(R"({"windowRectStart":{"x":10,"y":20,"width":800,"height":600}})");
  ASSERT_TRUE(as_array && as_object);
  EXPECT_EQ(as_array->window_rect_start, as_object->window_rect_start);
  EXPECT_EQ(as_array->window_rect_start, (RecordingWindowRect{10, 20, 800, 600}));
  auto request = json_record::read_text<RecordingReplayRequest>(R"({"sessionId":"s"})");
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->events.empty());
}

TEST(RecordedEventTest, AnswersAreWrittenInTableOrderWithEveryKey) {
  RecordingResult empty;
  empty.session_id = "s";
  empty.run_id = 1000000;
  empty.status = "completed";
  empty.stop_reason = "user_stop";
  empty.ended_at = "e";
  // An explicit zero has to come out as 0, while the error code, which is left unset, comes out as
  // null.
  empty.hook_keyboard_events = 0;
  empty.hook_mouse_events = 2;
  EXPECT_EQ(json_record::to_text(empty),
            R"({"sessionId":"s","runId":1000000,"status":"completed","stopReason":"user_stop","eventsCount":0,)"
            R"("durationMs":0,"endedAt":"e","events":[],"errorCode":null,"hookKeyboardEvents":0,"hookMouseEvents":2})");
  RecordingSession session;
  session.session_id = "s";
  session.run_id = 1000001;
  session.status = "recording";
  session.started_at = "t";
  // A session that has not ended writes a null duration, where the result above writes 0.
  EXPECT_EQ(json_record::to_text(session),
            R"({"sessionId":"s","runId":1000001,"status":"recording","startedAt":"t","endedAt":null,)"
            R"("durationMs":null,"events":[],"targetHwnd":null,"targetPid":null,"windowRectStart":null,)"
            R"("windowLabel":null})");
  // By position: duration, keyboard count, mouse count, keyboard hook seen, stopped early, error
  // code.
  EXPECT_EQ(json_record::to_text(KeyboardHookDiagnosis{50, 2, 3, true, false, std::nullopt}),
            R"({"durationMs":50,"keyboardEvents":2,"mouseEvents":3,"keyboardHookSeen":true,"stoppedEarly":false,)"
            R"("errorCode":null})");
  EXPECT_EQ(json_record::to_text(ReplayStarted{2000000}), R"({"replayRunId":2000000})");
}

}  // namespace
}  // namespace velto::recording
