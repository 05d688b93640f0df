// The mouse-move tick with a hook fed by hand: only real pointer motion counts, the first call
// starts one hook, a late hook is used once it is up, a failed one answers "unavailable" for good.
#include "hotkey_actions/mouse_move_monitor.h"

#include <gtest/gtest.h>

#include <atomic>

#include "hotkey_actions/function_key_mode.h"
#include "hotkey_fixtures.h"

namespace velto::hotkey_actions {
namespace {

using namespace std::chrono_literals;
using testing::button_event;
using testing::ScriptedHooks;

platform::MouseHookEvent motion(bool injected) {
  return button_event(platform::kWmMouseMove, 0, 0, injected);
}

TEST(MouseMoveMonitorTest, OnlyAMoveByHandChangesTheTick) {
  auto hooks = std::make_shared<ScriptedHooks>();
  MouseMoveMonitor monitor(hooks);
  auto first = get_mouse_move_tick(monitor);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, MouseMoveTick{0});
  hooks->other(motion(/*injected=*/true));
  hooks->other(button_event(platform::kWmLButtonDown));
  hooks->other(button_event(platform::kWmMouseWheel));
  EXPECT_EQ(get_mouse_move_tick(monitor)->tick, 0u);
  const std::uint64_t before = system_tick_ms();
  hooks->other(motion(/*injected=*/false));
  const std::uint64_t tick = get_mouse_move_tick(monitor)->tick;
  EXPECT_GE(tick, before);
  EXPECT_LE(tick, system_tick_ms());
  EXPECT_EQ(json_record::to_text(MouseMoveTick{42}), R"({"tick":42})");
  EXPECT_EQ(hooks->start_count(), 1) << "later calls use the running monitor";
}

TEST(MouseMoveMonitorTest, TheTickIsTheClockReadingOfTheLatestMoveByHand) {
  auto hooks = std::make_shared<ScriptedHooks>();
  std::atomic<std::uint64_t> now{1000};
  MouseMoveMonitor monitor(hooks, [&] { return now.load(); });
  ASSERT_EQ(get_mouse_move_tick(monitor), MouseMoveTick{0}) << "no move yet";
  struct Step {
    std::uint64_t at;
    platform::MouseHookEvent event;
    std::uint64_t tick;  // what get_mouse_move_tick answers afterwards
  };
  const Step steps[] = {
      {1234, motion(/*injected=*/false), 1234},                    // a move by hand sets it
      {1300, motion(/*injected=*/true), 1234},                     // a program's move does not
      {1400, button_event(platform::kWmLButtonDown), 1234},        // nor a press
      {5678, motion(/*injected=*/false), 5678},                    // the latest move by hand wins
      {9999, button_event(platform::kWmMouseWheel), 5678},         // nor a wheel turn
  };
  for (const Step& step : steps) {
    now = step.at;
    hooks->other(step.event);
    EXPECT_EQ(get_mouse_move_tick(monitor), MouseMoveTick{step.tick}) << "at " << step.at;
  }
}

TEST(MouseMoveMonitorTest, AHookThatCannotBeInstalledAnswersUnavailableForGood) {
  auto hooks = std::make_shared<ScriptedHooks>();
  hooks->failure = "XInput 2.2 is not available on this X server";
  MouseMoveMonitor monitor(hooks);
  for (int i = 0; i < 2; ++i) {
    auto tick = get_mouse_move_tick(monitor);
    ASSERT_FALSE(tick);
    EXPECT_EQ(json_record::enum_name(tick.error()), "unavailable");
  }
  EXPECT_EQ(hooks->attempt_count(), 1) << "a failed hook is not tried again";
}

TEST(MouseMoveMonitorTest, AHookThatComesUpLateIsUsedFromThenOn) {
  auto hooks = std::make_shared<ScriptedHooks>();
  hooks->hold_starts();
  MouseMoveMonitor monitor(hooks);
  const bool first = get_mouse_move_tick(monitor).has_value();  // its wait ends before the hook is up
  hooks->let_starts_finish();
  EXPECT_FALSE(first);
  EXPECT_TRUE(testing::eventually([&] { return get_mouse_move_tick(monitor).has_value(); }));
  EXPECT_EQ(hooks->attempt_count(), 1);
}

TEST(FunctionKeyModeTest, LeavesTheQuestionOpenAndSaysSo) {
  ::testing::internal::CaptureStdout();
  const FunctionKeyMode mode = get_function_key_mode();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[hotkey][fn-mode] platform=linux, f_keys_are_standard=None\n");
  EXPECT_EQ(json_record::to_text(mode), R"({"platform":"linux","fKeysAreStandard":null})");
  EXPECT_EQ(describe_flag(true), "Some(true)");
  EXPECT_EQ(describe_flag(false), "Some(false)");
}

}  // namespace
}  // namespace velto::hotkey_actions
