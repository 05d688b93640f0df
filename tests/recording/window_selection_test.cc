// Which window an input event belongs to, over a scripted desktop; the start/stop hotkey as the
// recorder decodes it; and the match of a key event against it.
#include <gtest/gtest.h>

#include "recording/recorder.h"
#include "recording/windows_hook.h"
#include "recording_fixtures.h"

namespace velto::recording {
namespace {

using testing::FakeDesktop;
using testing::FakeWindow;
using windows_hook::MousePhase;

// Editor 10 (pid 100) with its dialog 11 (owned by 10) on top; a viewer 20 (pid 100, the same
// program); a browser 30 (pid 300). Each 100 px wide side by side; nothing at x >= 400.
void fill(FakeDesktop& d) {
  d.add(30, FakeWindow{300, "Browser", "b", {300, 0, 400, 100}, {300, 10, 400, 100}, 0});
  d.add(20, FakeWindow{100, "Viewer", "v", {200, 0, 300, 100}, {200, 10, 300, 100}, 0});
  d.add(10, FakeWindow{100, "Editor", "e", {0, 0, 100, 100}, {0, 10, 100, 100}, 0});
  d.add(11, FakeWindow{100, "Dialog", "d", {100, 0, 200, 100}, {100, 10, 200, 100}, 10});
}

TEST(WindowSelectionTest, TheRulesInTheirOrder) {
  struct Case {
    const char* what;
    platform::Point point;
    std::uint64_t foreground;
    MousePhase phase;
    std::uint64_t event_window, hit_window;
    const char* reason;
  } cases[] = {
      {"nothing under the point: the foreground", {500, 50}, 30, MousePhase::down, 30, 0, "hit_window_missing"},
      {"no foreground: the hit", {50, 50}, 0, MousePhase::up, 10, 10, "foreground_missing_use_hit"},
      {"the hit is the foreground", {50, 50}, 10, MousePhase::down, 10, 10, "hit_matches_foreground"},
      {"an owned dialog counts as its owner", {150, 50}, 10, MousePhase::down, 10, 10, "hit_matches_foreground"},
      {"the hit is the foreground's root owner", {50, 50}, 11, MousePhase::down, 11, 10,
       "hit_matches_foreground_root"},
      {"the hit belongs to the foreground's process", {250, 50}, 10, MousePhase::move, 10, 20,
       "hit_matches_foreground_pid"},
      {"a press over another program goes to it", {350, 50}, 10, MousePhase::down, 30, 30, "mouse_down_prefers_hit"},
      {"a drag over another program goes to it", {350, 50}, 10, MousePhase::move, 30, 30, "mouse_down_prefers_hit"},
      {"a release over another program stays with the foreground", {350, 50}, 10, MousePhase::up, 10, 30,
       "mouse_up_keeps_foreground"},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    fill(d);
    const std::uint32_t foreground_pid = c.foreground == 0 ? 0 : d.window_process_id(c.foreground);
    auto selected = windows_hook::select_event_window(d, c.point, c.foreground, foreground_pid, c.phase);
    EXPECT_EQ(selected.event_window, c.event_window) << c.what;
    EXPECT_EQ(selected.event_pid, d.window_process_id(c.event_window)) << c.what;
    EXPECT_EQ(selected.hit_window, c.hit_window) << c.what;
    EXPECT_EQ(selected.reason, c.reason) << c.what;
  }
}

hotkey::HotkeySpec Spec(std::uint32_t vk, bool ctrl = false, bool alt = false, bool shift = false, bool super = false) {
  return {vk, ctrl, alt, shift, super};
}
hotkey::KeyEventView key(std::uint32_t vk, bool ctrl = false, bool shift = false) {
  return {true, vk, {ctrl, false, shift, false}};
}

TEST(StopHotkeyTest, DecodesTheStartStopHotkeyText) {
  struct Case {
    const char* text;
    std::optional<hotkey::HotkeySpec> spec;
  } cases[] = {
      {"F8", Spec(119)},
      {" ctrl + f8 ", Spec(119, true)},
      {"F8+FOO", std::nullopt},
      {"F25", std::nullopt},
      {"F0", std::nullopt},
      {"F08", Spec(119)},
      {"FOO+F8", Spec(119)},
      {"F+5", Spec(0x35)},
      {"a", Spec(0x41)},
      {"CTRL", std::nullopt},
      {"", std::nullopt},
      {"win+alt+shift+F24", Spec(135, false, true, true, true)},
      {"Control+Escape", Spec(27, true)},
      {"SPACEBAR", Spec(32)},
      {"BACKSPACE", Spec(8)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stop_hotkey(c.text), c.spec) << c.text;
}

TEST(StopHotkeyTest, MatchesOnlyTheKeyWithExactlyItsModifiers) {
  const hotkey::HotkeySpec f8 = Spec(119);
  const hotkey::HotkeySpec ctrl_f8 = Spec(119, true);
  struct Case {
    const char* what;
    hotkey::KeyEventView event;
    std::optional<hotkey::HotkeySpec> spec;
    bool match;
  } cases[] = {
      {"F8 alone", key(119), f8, true},
      {"F8 with Ctrl held against F8", key(119, true), f8, false},
      {"F8 with Shift held against F8", key(119, false, true), f8, false},
      {"F8 with Ctrl against CTRL+F8", key(119, true), ctrl_f8, true},
      {"F8 with Ctrl and Shift against CTRL+F8", key(119, true, true), ctrl_f8, false},
      {"another key", key(120), f8, false},
      {"not a key event", {false, 119, {false, false, false, false}}, f8, false},
      {"no spec", key(119), std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(hotkey::modifiers_match(c.event, c.spec), c.match) << c.what;
}

TEST(RunIdTest, RecordingsAndReplaysCountFromTheirOwnStarts) {
  EXPECT_EQ(next_recording_run_id(), 1000000u);
  EXPECT_EQ(next_recording_run_id(), 1000001u);
  EXPECT_EQ(next_replay_run_id(), 2000000u);
}

}  // namespace
}  // namespace velto::recording
