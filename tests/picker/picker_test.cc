// The target picker's flow against a scripted hook, cursors, desktop and clock: the answer and how
// it is built, the snapshot area, one pick at a time, cancel, the 15 s time-out, start failures,
// and the teardown that always restores the cursors, stops the hook and frees the slot.
#include "picker/picker.h"
#include "picker/picker_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "logger/log_setup.h"
#include "picker/pick_fakes.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace velto::picker {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using testing::eventually;
using testing::FakeCursors;
using testing::FakeHooks;
using testing::FakeScreen;

// A pick as the page receives it: the answer's JSON text, or the error text. Absent means false.
std::expected<std::string, std::string> pick_json(Picker& picker, std::optional<bool> anchored,
                                                  std::optional<bool> snapshot) {
  auto result = picker.pick(anchored.value_or(false), snapshot.value_or(false));
  if (!result) return std::unexpected(result.error());
  return json_record::to_text(*result);
}

// Joins one picker to the scripted hook, cursors and desktop. A test sets the fakes up, starts a
// pick on another thread, sends mouse events or moves the clock, and then reads the answer from
// the future.
class PickerTest : public ::testing::Test {
 protected:
  PickerTest() {
    // Time stands still until a test calls advance, so time-outs of seconds are reached without
    // waiting for them.
    options.clock = [this] { return steady_clock::time_point{} + offset.load(); };
    options.stop_timeout = 200ms;
  }

  // Built on first use, from the fakes and options as they are at that moment; a change to options
  // after that is not passed on here.
  Picker& picker() {
    if (!picker_) picker_ = std::make_unique<Picker>(hooks, cursors, screen, options);
    return *picker_;
  }

  std::future<std::expected<std::string, std::string>> start_pick(std::optional<bool> anchored = std::nullopt,
                                                                   std::optional<bool> snapshot = std::nullopt) {
    // Fetched before the new thread starts, because the creation in picker() has no lock.
    Picker& p = picker();
    // The future of std::async blocks in its destructor until the pick returns, so a test has to
    // end every pick it starts by a press, a cancel or a time-out.
    return std::async(std::launch::async, [&p, anchored, snapshot] { return pick_json(p, anchored, snapshot); });
  }

  // A pick that has its hook and its cursor.
  std::future<std::expected<std::string, std::string>> waiting_pick(std::optional<bool> anchored = std::nullopt,
                                                                     std::optional<bool> snapshot = std::nullopt) {
    auto pick = start_pick(anchored, snapshot);
    // Both are awaited: a press sent before the hook is installed would fail in send, and a test
    // of the cursor needs it replaced already.
    EXPECT_TRUE(eventually([&] { return hooks->running() && cursors->is_replaced(); }));
    return pick;
  }

  // The load and the store are two steps, which is enough while the test thread alone moves the
  // clock.
  void advance(std::chrono::milliseconds by) { offset = offset.load() + by; }

  // Every exit path leaves the desktop as it was. The answer may reach the caller a moment before
  // the teardown on the pick's own thread has finished.
  void expect_torn_down() {
    // At least one restore, not exactly one, since a test may run several picks with the same
    // cursors.
    EXPECT_TRUE(eventually([&] { return !cursors->is_replaced() && cursors->restores >= 1 && !hooks->running(); }))
        << "replaced " << cursors->is_replaced() << ", restores " << cursors->restores << ", hook running "
        << hooks->running();
  }

  // Has to be owned by a shared_ptr: start calls shared_from_this to keep the hooks alive in the
  // thread it returns.
  std::shared_ptr<FakeHooks> hooks = std::make_shared<FakeHooks>();
  std::shared_ptr<FakeCursors> cursors = std::make_shared<FakeCursors>();
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  // Atomic because the picker may read the clock on the pick's thread while the test moves it.
  std::atomic<steady_clock::duration> offset{steady_clock::duration::zero()};
  PickerOptions options;
  // Declared last and so destroyed first, while the offset that the clock reads still exists.
  std::unique_ptr<Picker> picker_;
};

TEST_F(PickerTest, TheFirstLeftPressAnswersInScreenCoordinates) {
  auto pick = waiting_pick();
  EXPECT_EQ(cursors->ids_, std::vector<std::uint32_t>(kPickCursorIds.begin(), kPickCursorIds.end()));
  EXPECT_EQ(cursors->size, 28);
  hooks->send(0x0204, 5, 5);  // right press: passed on, no answer
  hooks->send(0x0207, 6, 6);  // middle press
  hooks->send(0x0200, 7, 7);  // motion
  // Still pending after three other messages, so none of them counted as the answer.
  EXPECT_EQ(pick.wait_for(50ms), std::future_status::timeout);
  // A negative y must come through unchanged, as on a monitor placed above the primary one.
  hooks->send(kWmLButtonDown, 640, -20);
  hooks->send(kWmLButtonDown, 1, 1);  // only the first press answers
  auto answer = pick.get();
  ASSERT_TRUE(answer) << answer.error();
  // The whole text is compared, so the order of the keys counts too. The hwnd 0x400007 appears in
  // decimal, 4194311.
  EXPECT_EQ(*answer,
            R"({"x":640,"y":-20,"targetMeta":{"device":"DP-1","scaleFactor":1.25,"coordSpace":"physical"},)"
            R"("windowGuard":{"hwnd":4194311,"pid":77,"exe":"/usr/bin/editor","class":"Editor"},)"
            R"("screenX":640,"screenY":-20})");
  expect_torn_down();
  EXPECT_FALSE(screen->captured) << "no snapshot was asked for";
}

TEST_F(PickerTest, AWindowAnchoredPickIsRelativeToTheClientArea) {
  auto pick = waiting_pick(true, std::nullopt);
  // The client area starts at (100, 80), so the press becomes (10, -10): a point above the client
  // area gives a negative offset. screenX and screenY keep the place on the desktop.
  hooks->send(kWmLButtonDown, 110, 70);
  auto answer = pick.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->starts_with(R"({"x":10,"y":-10,"targetMeta":{},"windowGuard":{)")) << *answer;
  EXPECT_TRUE(answer->ends_with(R"("screenX":110,"screenY":70})")) << *answer;

  // Without a window, or without its origin, the pick stays in screen coordinates.
  screen->origin.reset();
  auto no_origin = waiting_pick(true, false);
  hooks->send(kWmLButtonDown, 110, 70);
  EXPECT_TRUE(no_origin.get().value_or("").starts_with(R"({"x":110,"y":70,"targetMeta":{"device":"DP-1")"));
  screen->window.reset();
  screen->monitor.reset();
  auto bare = waiting_pick(true, false);
  hooks->send(kWmLButtonDown, 3, 4);
  // With no window the windowGuard key is left out altogether, and with no monitor targetMeta
  // keeps just its coordSpace.
  EXPECT_EQ(bare.get(), R"({"x":3,"y":4,"targetMeta":{"coordSpace":"physical"},"screenX":3,"screenY":4})");
}

TEST_F(PickerTest, ASnapshotIsCapturedAroundThePressAndCutToTheMonitor) {
  auto pick = waiting_pick(false, true);
  hooks->send(kWmLButtonDown, 10, 500);
  auto answer = pick.get();
  ASSERT_TRUE(answer) << answer.error();
  // The square would start at 10 - 32 = -22. Cutting it at the monitor's left edge leaves x from 0
  // to 42, while y starts at 500 - 32 = 468 and keeps its full 64.
  EXPECT_EQ(screen->captured, (screen::CaptureArea{0, 468, 42, 64}));
  // imageOrigin is the corner of the area after the cut, x = 0 and not -22, so that a place in the
  // picture can be turned back into a place on the screen.
  EXPECT_TRUE(answer->ends_with(R"("imageRef":"/run/user/1/velto/captures/1_a.png","imageOrigin":{"x":0,"y":468}})"))
      << *answer;

  screen->capture_path.reset();
  auto failed = waiting_pick(false, true);
  hooks->send(kWmLButtonDown, 500, 300);
  auto without = failed.get();
  ASSERT_TRUE(without);
  EXPECT_EQ(without->find("imageRef"), std::string::npos) << "a failed capture only leaves the snapshot out";
  EXPECT_EQ(without->find("imageOrigin"), std::string::npos);
}

TEST(SnapshotAreaTest, SixtyFourSquareCutToTheMonitor) {
  screen::MonitorInfo monitor;
  // Left of the primary monitor: x runs from -1280 up to, but not including, 0, and y from 0 to
  // 1024.
  monitor.bounds_physical = {-1280, 0, 1280, 1024};
  struct Case {
    const char* covers;
    std::int32_t x, y;
    std::optional<screen::MonitorInfo> monitor;
    std::optional<screen::CaptureArea> area;
  } cases[] = {
      {"well inside", -600, 500, monitor, screen::CaptureArea{-632, 468, 64, 64}},
      {"near the left edge", -1270, 500, monitor, screen::CaptureArea{-1280, 468, 42, 64}},
      {"near the right and bottom edges", -5, 1020, monitor, screen::CaptureArea{-37, 988, 37, 36}},
      {"off the monitor", 100, 500, monitor, std::nullopt},
      {"no monitor: uncut", 10, 10, std::nullopt, screen::CaptureArea{-22, -22, 64, 64}},
  };
  // For (-5, 1020) the square starts at (-37, 988), and the edges at 0 and 1024 leave 37 by 36.
  // For x = 100 it starts at 68, past the right edge, so nothing is left and there is no area.
  for (const auto& c : cases) EXPECT_EQ(snapshot_area(c.x, c.y, c.monitor), c.area) << c.covers;
}

TEST_F(PickerTest, OnePickAtATime) {
  auto first = waiting_pick();
  // Called on the test thread itself: the refusal has to come at once, since the press that ends
  // the first pick is sent further down.
  auto second = picker().pick(false, false);
  EXPECT_EQ(second, std::unexpected(std::string("pick already in progress")));
  EXPECT_EQ(hooks->starts, 1) << "the refused pick installed nothing";
  EXPECT_TRUE(cursors->is_replaced()) << "the first pick goes on";
  hooks->send(kWmLButtonDown, 1, 2);
  EXPECT_TRUE(first.get());
}

TEST_F(PickerTest, CancelEndsTheWaitingPickAndANewOneCanStart) {
  picker().cancel();  // no pick running: changes nothing a later pick relies on
  auto pick = waiting_pick();
  picker().cancel();
  auto answer = pick.get();
  ASSERT_FALSE(answer);
  // Either text counts as a cancelled pick; the test does not fix which of the two reaches the
  // caller.
  EXPECT_TRUE(answer.error() == "pick cancelled" || answer.error() == "failed to receive pick result") << answer.error();
  expect_torn_down();

  auto next = waiting_pick();
  hooks->send(kWmLButtonDown, 9, 9);
  EXPECT_TRUE(next.get());
}

TEST_F(PickerTest, NoPressWithinFifteenSecondsTimesOut) {
  auto pick = waiting_pick();
  advance(14'900ms);
  // The real 100 ms give the picker time to look at the moved clock and, wrongly, give up.
  EXPECT_EQ(pick.wait_for(100ms), std::future_status::timeout) << "still waiting before 15 s";
  // Brings the clock to exactly 15 s, which already counts as timed out.
  advance(100ms);
  EXPECT_EQ(pick.get(), std::unexpected(std::string("timed out waiting for a click")));
  expect_torn_down();
  // The fake clears its callback and counts the stop under one lock, so once the hook no longer
  // runs the count is up to date.
  EXPECT_EQ(hooks->stopped, 1);
}

TEST_F(PickerTest, StartFailuresEndThePickAndFreeTheSlot) {
  hooks->start_error = "XInput2 is not available";
  // An error returned by start reaches the caller word for word, whereas the exception below is
  // replaced by a fixed text.
  EXPECT_EQ(pick_json(picker(), false, false), std::unexpected(std::string("XInput2 is not available")));
  EXPECT_EQ(cursors->restores, 1) << "the teardown restores also when nothing was replaced";

  hooks->start_error.clear();
  hooks->start_throws = true;
  EXPECT_EQ(pick_json(picker(), false, false), std::unexpected(std::string("failed to init mouse hook")));

  hooks->start_throws = false;
  hooks->hold_start = true;
  auto slow = start_pick();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(hooks->mutex);
    // The third start, after the two failed ones. Waiting for it makes sure the pick is held
    // inside start before the clock moves.
    return hooks->starts == 3;
  }));
  advance(2s);
  EXPECT_EQ(slow.get(), std::unexpected(std::string("failed to init mouse hook (timeout)")));
  EXPECT_FALSE(cursors->is_replaced());
  hooks->release_start();
  // The two failed starts produced no thread to stop, so this is the first stop. It must be over
  // before the next pick: the fake has a single callback, and a late stop would clear the new one.
  EXPECT_TRUE(eventually([&] { return hooks->stopped == 1; })) << "a hook that came up too late is stopped";

  auto next = waiting_pick();
  hooks->send(kWmLButtonDown, 1, 1);
  EXPECT_TRUE(next.get()) << "the slot was freed by every failure";
}

TEST_F(PickerTest, TheTeardownDoesNotWaitForeverForTheHookThread) {
  hooks->hang_stops();
  auto pick = waiting_pick();
  hooks->send(kWmLButtonDown, 1, 1);
  // The answer comes while the hook thread still hangs: it is let go only afterwards.
  const auto answered = pick.wait_for(velto::testing::kEventuallyTimeout);
  // Released before the assertion: a failed ASSERT leaves the test at once, and the future's
  // destructor could then wait on a stop that never ends.
  hooks->release_stops();
  ASSERT_EQ(answered, std::future_status::ready);
  EXPECT_TRUE(pick.get());
  EXPECT_FALSE(cursors->is_replaced());
  EXPECT_TRUE(eventually([&] { return hooks->stopped == 1; }));
}

TEST_F(PickerTest, TheCommandBodiesRunThePickAsAJobOnTheBlockingPool) {
  framework::App app(framework::AppOptions{"com.velto.test", {}});
  std::promise<std::expected<PickResult, std::string>> answered;
  // The coroutine takes what it needs as parameters, not captures: parameters are kept in its
  // frame, while captures would be lost with the lambda object if that went first.
  auto job = [](framework::App& app, Picker& picker,
                std::promise<std::expected<PickResult, std::string>>* out) -> framework::Task<void> {
    out->set_value(co_await pick_target_once(app, picker, std::nullopt, true));
  };
  ASSERT_TRUE(app.jobs().spawn(job(app, picker(), &answered)));
  ASSERT_TRUE(eventually([&] { return hooks->running(); }));
  hooks->send(kWmLButtonDown, 500, 300);
  auto result = answered.get_future().get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->x, 500);
  // Half of the 64-pixel square off each coordinate: 500 - 32 = 468 and 300 - 32 = 268, with no
  // edge near enough to cut it.
  EXPECT_EQ(result->image_origin, (ImageOrigin{468, 268}));

  std::promise<std::expected<PickResult, std::string>> cancelled;
  ASSERT_TRUE(app.jobs().spawn(job(app, picker(), &cancelled)));
  ASSERT_TRUE(eventually([&] { return hooks->running(); }));
  cancel_pick_target(picker());
  auto refused = cancelled.get_future().get();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error() == "pick cancelled" || refused.error() == "failed to receive pick result");
}

// ---- the pick cursor ----

TEST_F(PickerTest, AFailedCursorReplacementIsLoggedAndThePickGoesOn) {
  cursors->fail_with = "failed to create pick cursor handle";
  velto::testing::TempDir log_dir;
  {
    // The logger's state ends with this block, before the files are read back below.
    auto state = logger::init_with_dir(log_dir.path());
    ASSERT_TRUE(state) << state.error();
    // The log is this thread's: the pick runs here and the press comes from another thread.
    std::thread presser([&] {
      // Waits for the hook alone, as the cursor is never replaced in this test and waiting_pick
      // would wait for it in vain.
      if (eventually([&] { return hooks->running(); })) hooks->send(kWmLButtonDown, 4, 5);
    });
    EXPECT_TRUE(picker().pick(false, false));
    presser.join();
  }
  std::vector<nlohmann::json> warnings;
  for (const auto& name : velto::testing::entry_names(log_dir.path()))
    for (const auto& line : velto::testing::parse_lines(log_dir / name))
      if (line["fields"].value("event", "") == "pick_cursor") warnings.push_back(nlohmann::json(line));
  // Lines of other events were skipped above; the failure must be logged once, not repeated while
  // the pick waits.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["level"], "WARN");
  EXPECT_EQ(warnings[0]["fields"]["event"], "pick_cursor");
  EXPECT_EQ(warnings[0]["fields"]["message"], "failed to init pick cursor");
  EXPECT_EQ(warnings[0]["fields"]["error"], "failed to create pick cursor handle");
}

TEST(PickCursorTest, CircleAndTwoArmsOnTransparency) {
  const CursorPicture picture = pick_cursor_picture();
  ASSERT_EQ(picture.width, 28);
  ASSERT_EQ(picture.height, 28);
  EXPECT_EQ(picture.hot_x, 16);
  EXPECT_EQ(picture.hot_y, 16);
  // Many of the places are neighbours on either side of an edge, such as rows 2 and 3 of column
  // 13, so a shape moved or grown by one pixel shows.
  struct Case {
    int column, row;
    bool coloured;
  } cases[] = {{0, 0, false},   {19, 19, true},  {18, 18, false}, {24, 13, true}, {25, 13, false},
               {13, 3, true},   {13, 2, false},  {13, 13, true},  {14, 13, true}, {13, 14, true},
               {14, 14, true},  {12, 12, false}, {15, 13, true},  {13, 24, true}, {13, 25, false}};
  for (const auto& c : cases) {
    // Pixels lie row by row, 28 to a row: column 13 of row 3 is index 3 * 28 + 13 = 97.
    EXPECT_EQ(picture.argb[c.row * 28 + c.column], c.coloured ? 0xFF3CA657u : 0u) << c.column << "," << c.row;
  }
  // Every pixel is either the full colour or fully transparent, with no blended edge between them.
  for (std::uint32_t pixel : picture.argb) EXPECT_TRUE(pixel == 0 || pixel == kPickCursorColor);
}

}  // namespace
}  // namespace velto::picker
