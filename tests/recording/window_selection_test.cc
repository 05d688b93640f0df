// Which window an input event belongs to, over a scripted desktop; and the recorder's run numbers.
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
  // The last value is the owner's handle, with 0 for none. The outer rectangles meet only at their
  // edges and the test points lie well inside them, so overlap plays no part in which window is
  // hit.
  d.add(30, FakeWindow{300, "Browser", "b", {300, 0, 400, 100}, {300, 10, 400, 100}, 0});
  d.add(20, FakeWindow{100, "Viewer", "v", {200, 0, 300, 100}, {200, 10, 300, 100}, 0});
  d.add(10, FakeWindow{100, "Editor", "e", {0, 0, 100, 100}, {0, 10, 100, 100}, 0});
  d.add(11, FakeWindow{100, "Dialog", "d", {100, 0, 200, 100}, {100, 10, 200, 100}, 10});
}

// Several rules can fit one row, and the expected reason shows which one wins. With dialog 11 in
// the foreground and editor 10 hit, both belong to pid 100, yet the root owner rule must answer
// before the process rule.
TEST(WindowSelectionTest, TheRulesInTheirOrder) {
  struct Case {
    const char* what;
    platform::Point point;
    std::uint64_t foreground;
    MousePhase phase;
    // The hit is expected as its root owner: the point {150, 50} lies on dialog 11, but the row
    // expects 10.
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
    // With no foreground window there is no process to look up, so 0 is passed without asking the
    // desktop.
    const std::uint32_t foreground_pid = c.foreground == 0 ? 0 : d.window_process_id(c.foreground);
    auto selected = windows_hook::select_event_window(d, c.point, c.foreground, foreground_pid, c.phase);
    EXPECT_EQ(selected.event_window, c.event_window) << c.what;
    // The process id must belong to the chosen window, not to the hit. For the release at {350,
    // 50} that is 100, although browser 30 has pid 300.
    EXPECT_EQ(selected.event_pid, d.window_process_id(c.event_window)) << c.what;
    EXPECT_EQ(selected.hit_window, c.hit_window) << c.what;
    EXPECT_EQ(selected.reason, c.reason) << c.what;
  }
}

// The exact numbers hold only if nothing else in the same process has drawn a run id before. Two
// recording ids are taken first to show that they do not move the replay count.
TEST(RunIdTest, RecordingsAndReplaysCountFromTheirOwnStarts) {
  EXPECT_EQ(next_recording_run_id(), 1000000u);
  EXPECT_EQ(next_recording_run_id(), 1000001u);
  EXPECT_EQ(next_replay_run_id(), 2000000u);
}

}  // namespace
}  // namespace velto::recording
