// The mouse-move tick with a hook fed by hand: only real pointer motion counts, the first call
// starts one hook, a late hook is used once it is up, a failed one answers "unavailable" for good.
#include "hotkey_actions/mouse_move_monitor.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(record::to_text(MouseMoveTick{42}), R"({"tick":42})");
  EXPECT_EQ(hooks->start_count(), 1) << "later calls use the running monitor";
}

TEST(MouseMoveMonitorTest, AHookThatCannotBeInstalledAnswersUnavailableForGood) {
  auto hooks = std::make_shared<ScriptedHooks>();
  hooks->failure = "XInput 2.2 is not available on this X server";
  MouseMoveMonitor monitor(hooks);
  for (int i = 0; i < 2; ++i) {
    const auto started = std::chrono::steady_clock::now();
    auto tick = get_mouse_move_tick(monitor);
    ASSERT_FALSE(tick);
    EXPECT_EQ(record::enum_name(tick.error()), "unavailable");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms);
  }
}

TEST(MouseMoveMonitorTest, AHookThatComesUpLateIsUsedFromThenOn) {
  auto hooks = std::make_shared<ScriptedHooks>();
  hooks->start_delay = kMouseMoveMonitorStartWait + 200ms;
  MouseMoveMonitor monitor(hooks);
  EXPECT_FALSE(get_mouse_move_tick(monitor));
  EXPECT_TRUE(testing::eventually([&] { return get_mouse_move_tick(monitor).has_value(); }));
  EXPECT_EQ(hooks->start_count(), 1);
}

TEST(FunctionKeyModeTest, LeavesTheQuestionOpenAndSaysSo) {
  ::testing::internal::CaptureStdout();
  const FunctionKeyMode mode = get_function_key_mode();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[hotkey][fn-mode] platform=linux, f_keys_are_standard=None\n");
  EXPECT_EQ(record::to_text(mode), R"({"platform":"linux","fKeysAreStandard":null})");
  EXPECT_EQ(describe_flag(true), "Some(true)");
  EXPECT_EQ(describe_flag(false), "Some(false)");
}

}  // namespace
}  // namespace velto::hotkey_actions
