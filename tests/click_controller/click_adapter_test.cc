// The click adapter's paths that a real X server cannot take (SetCursorPos refused, SendInput
// inserting nothing), the move skipped when the cursor is already there, and the error texts.
// The real click lands where it should in tests/tools/input_tools_x11_test.cc.
#include "click_controller/click_adapter.h"

#include <gtest/gtest.h>

#include "tools/fake_input.h"

namespace velto::click_controller {
namespace {

using testing::CursorMove;
using testing::FakeInput;
using testing::MouseEventCall;
using testing::SentRecords;

// Flattens the recorded calls into short strings in call order, so a test can compare a whole
// sequence at once. A call that is neither a move nor a send must be a MouseEventCall, or std::get
// throws.
std::vector<std::string> steps(const FakeInput& input) {
  std::vector<std::string> seen;
  for (const auto& call : input.calls) {
    if (const auto* move = std::get_if<CursorMove>(&call)) {
      seen.push_back("move " + std::to_string(move->point.x) + "," + std::to_string(move->point.y));
    } else if (const auto* sent = std::get_if<SentRecords>(&call)) {
      std::string text = "send";
      // Only the flags are kept. An empty batch leaves the bare word "send", which the fallback
      // test relies on.
      for (const auto& record : sent->records) text += " " + std::to_string(std::get<platform::MouseInput>(record).flags);
      seen.push_back(text);
    } else {
      seen.push_back("mouse_event " + std::to_string(std::get<MouseEventCall>(call).flags));
    }
  }
  return seen;
}

TEST(ClickAdapterTest, MovesOnlyWhenTheCursorIsElsewhere) {
  auto input = std::make_shared<FakeInput>();
  SendInputClickAdapter adapter(input);
  ASSERT_TRUE(adapter.click(-200, 300, MouseButton::right));
  // Same point as the click before, so this one must not add a second move.
  ASSERT_TRUE(adapter.click(-200, 300, MouseButton::middle));
  // One move serves both clicks, and each click sends two separate batches of one record. The
  // negative x must arrive unchanged.
  EXPECT_EQ(steps(*input), (std::vector<std::string>{"move -200,300", "send 8", "send 16", "send 32", "send 64"}));
}

TEST(ClickAdapterTest, AFailedMoveSendsNothing) {
  auto input = std::make_shared<FakeInput>();
  // Makes the very first cursor move fail.
  input->failing_cursor_move = 0;
  auto result = SendInputClickAdapter(input).click(1, 2, MouseButton::left);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "platform error: SetCursorPos failed (possible permission issue)");
  // The refused move is not recorded either, so an empty list proves that no button event followed
  // it.
  EXPECT_TRUE(input->calls.empty());
}

TEST(ClickAdapterTest, FallsBackToMouseEventWhenSendInputInsertsNothing) {
  auto input = std::make_shared<FakeInput>();
  // Lets the first send insert no records, while later sends work normally.
  input->first_send_limit = 0;
  ASSERT_TRUE(SendInputClickAdapter(input).click(1, 2, MouseButton::left));
  // The fallback covers only the batch that failed: "send" is the empty first attempt, mouse_event
  // repeats its flag 2, and the second half of the click goes through SendInput again as "send 4".
  EXPECT_EQ(steps(*input), (std::vector<std::string>{"move 1,2", "send", "mouse_event 2", "send 4"}));
}

TEST(ClickAdapterTest, ErrorTexts) {
  using Kind = ClickError::Kind;
  EXPECT_EQ((ClickError{Kind::InvalidParams, "a"}).display(), "invalid params: a");
  EXPECT_EQ((ClickError{Kind::PermissionDenied, "b"}).display(), "permission denied: b");
  EXPECT_EQ((ClickError{Kind::UnsupportedPlatform, "c"}).display(), "unsupported platform: c");
  // The one kind checked here whose text has no colon and no detail.
  EXPECT_EQ((ClickError{Kind::AlreadyStopped, ""}).display(), "already stopped");
  EXPECT_EQ((ClickError{Kind::ThreadJoinFailed, "d"}).display(), "thread join failed: d");
  EXPECT_EQ(mouse_button_display_name(MouseButton::middle), "Middle");
}

}  // namespace
}  // namespace velto::click_controller
