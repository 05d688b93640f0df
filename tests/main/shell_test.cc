// The shell's windows and commands against recording fake windows: what each command does to the
// windows, in which order, and which events it sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>

#include "framework/app.h"
#include "framework/fake_native_window.h"
#include "main/capture_snapshot.h"
#include "main/fx_overlay.h"
#include "main/main_window.h"
#include "main/setup.h"
#include "hotkey/capture_mode.h"
#include "main/command_table.h"
#include "main/window_system.h"
#include "click_controller/click_fixtures.h"
#include "click_controller/recorder_activity.h"
#include "main/call.h"
#include "support/manual_timers.h"
#include "support/temp_dir.h"

namespace velto::main {
namespace {

using framework::testing::FakeNativeWindow;

// Runs the shell's window functions and commands on fake windows that write down each operation,
// and compares those records with the expected order. The host holds the windows; the fixture
// plugs in a WindowSystem whose functions create fakes in that host and read the compositor and
// the text dpi from fields that a test may change midway. Events and repaint waits go into one
// shared list, so their order relative to each other can be checked. Timers are moved by hand, so
// that the bound on the snapshot wait passes only when a test says so.
class Host : public framework::WindowHost {
 public:
  std::shared_ptr<framework::Window> find(std::string_view label) override {
    std::lock_guard lock(mutex);
    for (auto& w : windows) {
      if (w->label() == label) return w;
    }
    return nullptr;
  }
  std::vector<std::shared_ptr<framework::Window>> list() override {
    std::lock_guard lock(mutex);
    return {windows.begin(), windows.end()};
  }
  // Open to the fixture, whose create_window adds to the list under this same lock.
  std::mutex mutex;
  std::vector<std::shared_ptr<FakeNativeWindow>> windows;
};

// Each test gets an App with the host, the window system, default ShellHooks and the snapshot
// managed. The command table is left to the tests that call commands by name.
class ShellTest : public ::testing::Test {
 protected:
  ShellTest() : app(framework::AppOptions{"com.velto.test", {}}) {
    host = std::make_shared<Host>();
    app.set_window_host(host);
    // The functions below capture the fixture and read its fields when called, so setting
    // compositor, dpi or creation_error takes effect from the next call on.
    system = std::make_shared<WindowSystem>();
    system->create_window = [this](const framework::gtk::WindowOptions& options)
        -> std::expected<std::shared_ptr<framework::NativeWindow>, std::string> {
      // A refused creation returns before anything is recorded, so created lists just the windows
      // that came into being.
      if (creation_error) return std::unexpected(*creation_error);
      created.push_back(options);
      auto window = std::make_shared<FakeNativeWindow>(options.label);
      std::lock_guard lock(host->mutex);
      host->windows.push_back(window);
      return window;
    };
    system->composited = [this] { return compositor; };
    system->text_dpi = [this] { return dpi; };
    system->watch_repaint = [this](platform::Rect area) -> std::unique_ptr<platform::RepaintWatch> {
      // Written as left,top and then width x height, for instance "repaint watch 10,20 680x106".
      record("repaint watch " + std::to_string(area.left) + "," + std::to_string(area.top) + " " +
             std::to_string(area.width()) + "x" + std::to_string(area.height()));
      return std::make_unique<RecordedWatch>(*this);
    };
    app.manage(system);
    app.manage(std::make_shared<ShellHooks>());
    // The same object that the tests wait on, and the one built over the manual timers.
    app.manage(snapshot);
    // The App's listeners see these events even when there is no overlay window to receive them.
    for (const char* event : {"fx-capture-open", "fx-capture-close", "fx-capture-rect", "fx-capture-cancel"}) {
      app.listen(event, [this](const framework::Event& e) { record(std::string(e.name) + " " + std::string(e.payload_json)); });
    }
  }

  // Written from the command's threads; read once the command has answered.
  void record(std::string text) {
    std::lock_guard lock(events_mutex);
    events.push_back(std::move(text));
  }

  // A repaint watch that records its wait among the events and sees the screen drawn at once.
  class RecordedWatch final : public platform::RepaintWatch {
   public:
    explicit RecordedWatch(ShellTest& test) : test_(test) {}
    // Ignores the time limit and reports a drawn screen, so no test waits for real painting.
    bool wait(std::chrono::milliseconds) override {
      test_.record("repaint wait");
      return true;
    }

   private:
    ShellTest& test_;
  };

  framework::Reply submit(nlohmann::json args) {
    // Sent in the name of the overlay page, and returns once the command has answered.
    return testing::settle(app.invoke("submit_fx_capture_rect", std::move(args), "fx_overlay"));
  }

  std::shared_ptr<FakeNativeWindow> window(std::string_view label) {
    // Null when the App knows no window of that label, which some tests use to tell whether one
    // exists.
    return std::dynamic_pointer_cast<FakeNativeWindow>(app.window(label));
  }

  // The ops of `label` but the restyles that opening the main window goes on sending from a job
  // for a while after it.
  std::vector<std::string> ops_but_restyles(std::string_view label) {
    std::vector<std::string> ops = window(label)->ops();
    std::erase_if(ops, [](const std::string& op) {
      return op.starts_with("set_decorations") || op.starts_with("set_shadow") ||
             op.starts_with("set_transparent_background");
    });
    return ops;
  }

  // Declared before the App: its waits may still hold a timer while the App's jobs end.
  velto::testing::ManualTimers timers;
  // Takes a reference to the timers, so it has to be declared after them.
  std::shared_ptr<CaptureSnapshot> snapshot = std::make_shared<CaptureSnapshot>(timers);
  framework::App app;
  std::shared_ptr<Host> host;
  std::shared_ptr<WindowSystem> system;
  std::vector<framework::gtk::WindowOptions> created;
  std::optional<std::string> creation_error;
  bool compositor = true;
  std::optional<double> dpi;
  std::mutex events_mutex;
  std::vector<std::string> events;
};

TEST_F(ShellTest, TheOverlayIsCreatedClickThroughOverThePrimaryMonitor) {
  auto overlay = ensure_fx_overlay_window(app);
  ASSERT_TRUE(overlay.has_value()) << overlay.error();
  ASSERT_EQ(created.size(), 1u);
  const auto& options = created[0];
  EXPECT_EQ(options.label, "fx_overlay");
  EXPECT_EQ(options.url, "index.html#/fx");
  EXPECT_TRUE(options.transparent && options.always_on_top && options.skip_taskbar);
  EXPECT_FALSE(options.visible || options.focusable || options.decorations || options.resizable);
  // The full list is compared, so the order counts as well: click-through is set last, after the
  // window has its place and size. No "show" is among the steps.
  EXPECT_EQ(window("fx_overlay")->ops(),
            (std::vector<std::string>{"set_zoom 1.000000", "set_title ''", "set_transparent_background", "set_decorations off",
                                      "set_shadow off", "set_always_on_top on", "set_focusable off",
                                      "set_skip_taskbar on", "set_fullscreen off", "set_position 0,0",
                                      "set_size 1920x1080", "set_ignore_cursor_events on"}));
  auto again = ensure_fx_overlay_window(app);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(created.size(), 1u) << "an existing overlay is reused";
}

// WebKit zooms pages by the desktop's text scale; the overlay's CSS pixels stay screen pixels.
TEST_F(ShellTest, TheOverlayIsZoomedAgainstTheDesktopTextScale) {
  // 120 / 96 is a text scale of 125 %, and 100 / 125 gives the zoom 0.8.
  dpi = 120.0;
  ASSERT_TRUE(ensure_fx_overlay_window(app));
  EXPECT_EQ(window("fx_overlay")->ops().front(), "set_zoom 0.800000");
}

TEST_F(ShellTest, AnOverlayThatCannotBeMadeClickThroughIsAnError) {
  ASSERT_TRUE(ensure_fx_overlay_window(app));
  window("fx_overlay")->fail_ops.insert("set_ignore_cursor_events");
  // An existing overlay is prepared again at each call, which is why the failure set on it after
  // its creation is met here.
  auto overlay = ensure_fx_overlay_window(app);
  ASSERT_FALSE(overlay.has_value());
  EXPECT_EQ(overlay.error(), "set_ignore_cursor_events failed");
  creation_error = "cannot create";
  // With the host emptied the overlay has to be created anew, which now runs into creation_error.
  // The message comes back unchanged through show_fx_capture_overlay.
  host->windows.clear();
  EXPECT_EQ(show_fx_capture_overlay(app).error(), "cannot create");
}

// A step whose failure changes nothing of what follows is reported, one line each under the file's
// prefix, and the steps after it are still taken. The windows exist (and fail) before the call.
TEST_F(ShellTest, WindowStepsThatFailArePrintedAndPassedOver) {
  auto overlay = std::make_shared<FakeNativeWindow>("fx_overlay");
  overlay->fail_ops = {"set_title", "set_shadow"};
  auto main = std::make_shared<FakeNativeWindow>("new");
  main->fail_ops = {"unminimize", "set_maximizable"};
  // Put into the host by hand, so both functions find their window and nothing is created.
  host->windows = {overlay, main};

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(ensure_fx_overlay_window(app));
  // The step's name appears twice: first as the label of the line, then inside the error text that
  // the fake returns.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[FxOverlay] set_title failed: set_title failed\n"
            "[FxOverlay] set_shadow failed: set_shadow failed\n");
  // The required click-through step, last in the order, was still reached.
  EXPECT_EQ(overlay->ops().back(), "set_ignore_cursor_events on");

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(open_mini_window(app));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Backend] unminimize failed: unminimize failed\n"
            "[Backend] set_maximizable failed: set_maximizable failed\n");
  const auto ops = main->ops();
  EXPECT_NE(std::find(ops.begin(), ops.end(), "set_decorations off"), ops.end()) << "styled after the failures";
}

// Without a compositor the windows refuse a transparent background: it is not asked for, so a
// desktop without one gets no failure line at every start and restyle.
TEST_F(ShellTest, WithoutACompositorNoWindowIsAskedForATransparentBackground) {
  // Set before either window is prepared, so that the first styling already sees it.
  compositor = false;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(ensure_fx_overlay_window(app));
  ASSERT_TRUE(open_mini_window(app));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  for (const char* label : {"fx_overlay", "new"}) {
    const auto ops = window(label)->ops();
    EXPECT_EQ(std::ranges::count(ops, "set_transparent_background"), 0) << label;
    // At least one and not exactly one: the restyle job of the main window may add more at any
    // time.
    EXPECT_GE(std::ranges::count(ops, "set_decorations off"), 1) << label << " is styled all the same";
  }
}

TEST_F(ShellTest, TheCaptureRelaySendsItsEventsInOrder) {
  install_command_table(app);
  ASSERT_TRUE(ensure_fx_overlay_window(app));
  auto overlay = window("fx_overlay");
  // Drops the operations of the preparation, so the list starts with those of the opening.
  overlay->clear();
  ASSERT_TRUE(show_fx_capture_overlay(app));
  auto after_show = overlay->ops();
  // Just the last five are compared; whatever the opening does to prepare the window comes before
  // them. The overlay takes the mouse and may take focus before it is shown and focused.
  std::vector<std::string> tail(after_show.end() - 5, after_show.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"set_ignore_cursor_events off", "set_focusable on", "show", "set_focus",
                                            "event fx-capture-open {}"}));
  overlay->clear();
  // The rectangle brings its own imageRef, so it is passed on without waiting for a snapshot.
  EXPECT_EQ(submit({{"rect", {{"x", 10}, {"y", 20}, {"w", 30}, {"h", 40}}}, {"imageRef", "/tmp/snap.png"}}),
            testing::answer("null"));
  // Runs after the picker has already closed, and still repeats the closing steps before it sends
  // the cancel event.
  hide_fx_capture_overlay(app);
  // The overlay is click-through again before its page hears of it; neither hides it, and what
  // the picker drew is discarded.
  EXPECT_EQ(overlay->ops(),
            (std::vector<std::string>{"set_ignore_cursor_events on", "set_focusable off", "redraw_afresh",
                                      "event fx-capture-close {}",
                                      R"(event fx-capture-rect {"h":40,"imageRef":"/tmp/snap.png","w":30,"x":10,"y":20})",
                                      "set_ignore_cursor_events on", "set_focusable off", "redraw_afresh",
                                      "event fx-capture-close {}", "event fx-capture-cancel {}"}));
  // The App's listeners get the same events. The opening event is here too, because this list was
  // not cleared.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "fx-capture-open {}", "fx-capture-close {}",
                        R"(fx-capture-rect {"h":40,"imageRef":"/tmp/snap.png","w":30,"x":10,"y":20})",
                        "fx-capture-close {}", "fx-capture-cancel {}"}));
}

TEST_F(ShellTest, SubmitAndHideWithoutAnOverlayStillSendTheirEvents) {
  install_command_table(app);
  // Zero and negative sizes are passed on as they are; this command does not judge the rectangle.
  EXPECT_EQ(submit({{"rect", {{"x", -1}, {"y", 0}, {"w", 0}, {"h", -7}}}, {"imageRef", "/tmp/snap.png"}}),
            testing::answer("null"));
  EXPECT_EQ(submit({{"rect", {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}}}), testing::answer("null"))
      << "never opened: there is no snapshot to wait for";
  hide_fx_capture_overlay(app);
  // Without an overlay there is nothing to close, so no fx-capture-close is sent in either case.
  EXPECT_EQ(events, (std::vector<std::string>{R"(fx-capture-rect {"h":-7,"imageRef":"/tmp/snap.png","w":0,"x":-1,"y":0})",
                                              R"(fx-capture-rect {"h":4,"imageRef":null,"w":3,"x":1,"y":2})",
                                              "fx-capture-cancel {}"}));
  // No bound was armed, so neither call began to wait for a snapshot.
  EXPECT_EQ(timers.scheduled(), 0u);
}

// A rectangle released before the page had the desktop snapshot: the snapshot that the opening
// started is still being taken (held by a latch here), and the rectangle waits for it. When it comes
// the rectangle is passed on with it; when it does not come within the bound, or the capture fails,
// the overlay leaves the screen (the screen drawn again beneath it) before imageRef null is passed
// on, so that the live screen the template is then cut from does not show the picker.
enum class SnapshotOutcome { arrives, bound_passes, capture_fails };

// Joins the shell fixture with a parameter, so the one test body runs once for each outcome with
// windows and timers of its own.
class SnapshotWaitTest : public ShellTest, public ::testing::WithParamInterface<SnapshotOutcome> {};

TEST_P(SnapshotWaitTest, ARectangleReleasedBeforeTheSnapshotWaitsForItOrTakesTheOverlayOffTheScreen) {
  const SnapshotOutcome outcome = GetParam();
  install_command_table(app);
  ASSERT_TRUE(ensure_fx_overlay_window(app));
  auto overlay = window("fx_overlay");
  // Shared and not a local object, because the writing job holds it too and may still be in its
  // wait when the test has moved on.
  auto release = std::make_shared<std::latch>(1);
  // The hook works in two stages: the outer call takes the pixels and returns at once, and the
  // function it returns writes the file. Just the second stage is held by the latch, so the
  // opening itself does not block.
  app.state<ShellHooks>()->take_desktop_snapshot = [release, outcome]() -> std::expected<ShellHooks::WriteSnapshot, std::string> {
    return [release, outcome]() -> std::expected<std::filesystem::path, std::string> {
      release->wait();
      if (outcome == SnapshotOutcome::capture_fails) return std::unexpected(std::string("cannot write the snapshot"));
      return std::filesystem::path("/tmp/captures/desktop.png");
    };
  };
  // The hook must be in place before this call, which starts the snapshot.
  ASSERT_TRUE(show_fx_capture_overlay(app));
  overlay->clear();
  {
    // Drops the opening event, so that the list compared at the end begins with the close.
    std::lock_guard lock(events_mutex);
    events.clear();
  }
  // Invoked without settling: no outcome has been let through yet, and the answer cannot come
  // before one is.
  auto answered = app.invoke("submit_fx_capture_rect", nlohmann::json{{"rect", {{"x", 5}, {"y", 6}, {"w", 70}, {"h", 80}}}},
                             "fx_overlay");
  // The bound is armed once the rectangle waits; nothing is passed on while it does.
  ASSERT_TRUE(timers.wait_scheduled(1));
  // A poll without waiting: the command has not answered while the snapshot is still open.
  EXPECT_NE(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  if (outcome == SnapshotOutcome::bound_passes) {
    // The manual clock jumps by the whole bound. The latch stays closed, so nothing but the bound
    // can end this wait.
    timers.advance(kSnapshotWait);
  } else {
    // Opens the latch for both other outcomes; the writing function then returns the path or the
    // error by itself.
    release->count_down();
  }
  EXPECT_EQ(testing::settle(std::move(answered)), testing::answer("null"));
  // Frees the writing job, which would otherwise stay blocked after the test. The latch was made
  // with a count of 1, so it must be counted down once in each run and never twice.
  if (outcome == SnapshotOutcome::bound_passes) release->count_down();

  // Common to the three outcomes: the picker closes before anything else is sent.
  std::vector<std::string> expected{"fx-capture-close {}"};
  if (outcome == SnapshotOutcome::arrives) {
    expected.push_back(R"(fx-capture-rect {"h":80,"imageRef":"/tmp/captures/desktop.png","w":70,"x":5,"y":6})");
    EXPECT_TRUE(overlay->visible) << "it stays shown for the ripples";
  } else {
    // The watch is set up and waited for before the rectangle goes out. Its area differs from the
    // submitted 5,6 70x80, so it is not the rectangle that is watched for repainting.
    expected.insert(expected.end(), {"repaint watch 10,20 680x106", "repaint wait",
                                     R"(fx-capture-rect {"h":80,"imageRef":null,"w":70,"x":5,"y":6})"});
    EXPECT_FALSE(overlay->visible);
    const auto ops = overlay->ops();
    EXPECT_NE(std::find(ops.begin(), ops.end(), "hide"), ops.end());
  }
  // In the bound's case the freed job may still be running, so the list is read under its lock.
  std::lock_guard lock(events_mutex);
  EXPECT_EQ(events, expected);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, SnapshotWaitTest,
                         ::testing::Values(SnapshotOutcome::arrives, SnapshotOutcome::bound_passes,
                                           SnapshotOutcome::capture_fails),
                         [](const auto& info) {
                           // Gives each run a readable name. The return behind the switch covers
                           // the path on which no case matches, as the function has to return a
                           // string.
                           switch (info.param) {
                             case SnapshotOutcome::arrives: return "TheSnapshotArrivesAfterTheRelease";
                             case SnapshotOutcome::bound_passes: return "TheSnapshotDoesNotComeWithinTheBound";
                             case SnapshotOutcome::capture_fails: return "TheCaptureFailsAfterTheRelease";
                           }
                           return "";
                         });

// Once the overlay is shown, its picture (dimmed, or opaque without a compositor) covers the desktop:
// the snapshot's pixels are taken before, and only the file is written afterwards. Pixels that
// cannot be taken leave the opening without a snapshot.
TEST_F(ShellTest, TheSnapshotsPixelsAreTakenBeforeTheOverlayCoversTheScreen) {
  // Both passes use the same App and overlay. The second begins with the picker of the first still
  // open, and activating the overlay for a run makes it visible again.
  for (const bool taken : {true, false}) {
    SCOPED_TRACE(taken ? "taken" : "not taken");
    // Up for the click effects of a run, as it stays with a compositor.
    activate_fx_overlay_for_runtime(app);
    auto overlay = window("fx_overlay");
    ASSERT_TRUE(overlay->visible);
    overlay->clear();
    // Shared with the hook, which stays stored in ShellHooks beyond this pass of the loop.
    auto seen_at_take = std::make_shared<std::vector<std::string>>();
    // Copies the overlay's operations at the moment the pixels are taken, which shows what had
    // been done to the window by then.
    app.state<ShellHooks>()->take_desktop_snapshot = [overlay, seen_at_take,
                                                      taken]() -> std::expected<ShellHooks::WriteSnapshot, std::string> {
      *seen_at_take = overlay->ops();
      if (!taken) return std::unexpected(std::string("the screen could not be read"));
      return []() -> std::expected<std::filesystem::path, std::string> { return std::filesystem::path("/tmp/d.png"); };
    };
    ASSERT_TRUE(show_fx_capture_overlay(app));
    EXPECT_EQ(std::ranges::count(*seen_at_take, "show"), 0) << "taken while the overlay was not yet shown";
    EXPECT_EQ(std::ranges::count(*seen_at_take, "hide"), 1) << "the effects' overlay left the screen first";
    EXPECT_EQ(std::ranges::count(overlay->ops(), "show"), 1);
    // The timers are not advanced here, so the wait ends with the outcome of the snapshot and not
    // with the bound.
    EXPECT_EQ(snapshot->wait(), taken ? std::optional<std::string>("/tmp/d.png") : std::nullopt);
  }
}

TEST_F(ShellTest, WithoutACompositorAClickThroughOverlayStaysUnmapped) {
  compositor = false;
  ASSERT_TRUE(ensure_fx_overlay_window(app));
  // Shown even without a compositor, because an open picker takes the mouse and is not
  // click-through.
  ASSERT_TRUE(show_fx_capture_overlay(app));
  auto overlay = window("fx_overlay");
  EXPECT_TRUE(overlay->visible) << "capturing shows it: it takes the mouse over the frozen desktop";
  install_command_table(app);
  EXPECT_EQ(submit({{"rect", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}}, {"imageRef", "/tmp/snap.png"}}),
            testing::answer("null"));
  // Closing makes the overlay click-through again, and without a compositor such a window has to
  // leave the screen.
  EXPECT_FALSE(overlay->visible);
  activate_fx_overlay_for_runtime(app);
  EXPECT_FALSE(overlay->visible);
  // The compositor is asked for again at each activation, so one that appears later lets the same
  // overlay be shown.
  compositor = true;
  activate_fx_overlay_for_runtime(app);
  EXPECT_TRUE(overlay->visible);
}

// The overlay page asks for the clear once a run's ripples have played: with a compositor the overlay
// stayed up and is drawn afresh, still click-through; without one it was hidden and nothing is done,
// and while the capture picker is open nothing is done either.
TEST_F(ShellTest, ClearingTheOverlayRedrawsItAfreshOnlyWhereACompositorRuns) {
  install_command_table(app);
  EXPECT_EQ(testing::call(app, "clear_fx_overlay"), testing::answer("null")) << "no overlay yet";
  for (bool composited : {true, false}) {
    SCOPED_TRACE(composited ? "composited" : "plain");
    compositor = composited;
    // Run before each clear, it leaves the overlay shown with a compositor and hidden without one.
    activate_fx_overlay_for_runtime(app);
    auto overlay = window("fx_overlay");
    overlay->clear();
    EXPECT_EQ(testing::call(app, "clear_fx_overlay"), testing::answer("null"));
    // An empty list means that the hidden overlay was not touched in any way.
    EXPECT_EQ(overlay->ops(), composited ? std::vector<std::string>{"redraw_afresh"} : std::vector<std::string>{});
  }
  // While the picker is up the clear waits for its close, which draws the overlay afresh itself.
  compositor = true;
  auto overlay = window("fx_overlay");
  ASSERT_TRUE(show_fx_capture_overlay(app));
  overlay->clear();
  EXPECT_EQ(testing::call(app, "clear_fx_overlay"), testing::answer("null"));
  EXPECT_EQ(overlay->ops(), std::vector<std::string>{}) << "the open picker was redrawn";
  hide_fx_capture_overlay(app);
  // Closing the picker redraws the overlay itself; without this clear, that redraw would be
  // counted as one of the command's.
  overlay->clear();
  EXPECT_EQ(testing::call(app, "clear_fx_overlay"), testing::answer("null"));
  EXPECT_EQ(overlay->ops(), std::vector<std::string>{"redraw_afresh"});
  overlay->fail_ops = {"redraw_afresh"};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(testing::call(app, "clear_fx_overlay"), testing::answer("null")) << "a failed redraw is only printed";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[FxOverlay] redraw_afresh failed: redraw_afresh failed\n");
}

// A recorder that the test switches between idle and busy.
class SwitchableRecorder final : public click_controller::RecorderActivity {
 public:
  bool is_busy() const override { return busy; }
  // Atomic, as the test sets it while commands may read it from their own threads.
  std::atomic<bool> busy = false;
};

TEST_F(ShellTest, StartingARunShowsTheOverlayClickThroughWhateverTheStartAnswers) {
  velto::testing::TempDir dir;
  auto adapter = std::make_shared<click_controller::testing::RecordingAdapter>();
  auto controller = click_controller::testing::headless_controller(
      dir.path(), click_controller::testing::screen_point_settings(3, 4, 20, 60000), adapter);
  auto recorder = std::make_shared<SwitchableRecorder>();
  app.manage(controller->settings_handle());
  app.manage(controller);
  // Converted to the interface type first, so that the recorder is managed as a RecorderActivity
  // and not as the test's own class.
  app.manage(std::shared_ptr<click_controller::RecorderActivity>(recorder));
  install_command_table(app);
  // Each start command is tried idle and while recording. The reply differs, but the checks on the
  // overlay below are the same for both.
  const struct {
    const char* command;
    bool recording;
    framework::Reply answer;
  } cases[] = {
      {"start_click", false, testing::answer(R"({"status":"Running","reason":null})")},
      {"start_click", true, testing::rejection("recording_active")},
      {"start_click_unlimited", false, testing::answer(R"({"status":"Running","reason":null})")},
      {"start_click_unlimited", true, testing::rejection("recording_active")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.recording ? " while recording" : ""));
    // There is no overlay in the first pass, so the start has to create it. In later passes it is
    // hidden and its record emptied, so that a "show" found afterwards comes from this very start.
    if (auto overlay = window("fx_overlay")) {
      (void)overlay->hide();
      overlay->clear();
    }
    recorder->busy = c.recording;
    EXPECT_EQ(testing::call(app, c.command), c.answer);
    auto overlay = window("fx_overlay");
    ASSERT_TRUE(overlay) << "the overlay is made for the run";
    // Holds for the rejected starts too: the overlay is brought up even when the answer is
    // recording_active.
    EXPECT_TRUE(overlay->visible);
    const auto ops = overlay->ops();
    ASSERT_FALSE(ops.empty());
    // Showing is the last step, so the window already lets clicks through when it becomes visible.
    EXPECT_EQ(ops.back(), "show");
    EXPECT_NE(std::find(ops.begin(), ops.end(), "set_ignore_cursor_events on"), ops.end()) << "it lets clicks through";
    EXPECT_EQ(std::find(ops.begin(), ops.end(), "set_focus"), ops.end()) << "it takes no focus";
    (void)controller->stop_click_loop(std::nullopt);
  }
  // Four starts and a single creation.
  EXPECT_EQ(created.size(), 1u) << "one overlay serves every run";
}

TEST_F(ShellTest, OpenMiniWindowCreatesShowsFocusesAndZooms) {
  // 144 / 96 is a text scale of 150 %, hence the zoom of 100 / 150 at the end of the list below.
  dpi = 144;
  ASSERT_TRUE(open_mini_window(app));
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].label, "new");
  EXPECT_EQ(created[0].url, "new.html");
  EXPECT_EQ(created[0].title, "Velto New");
  EXPECT_EQ(created[0].width, 720);
  EXPECT_EQ(created[0].height, 106);
  auto ops = window("new")->ops();
  // Takes the first nine operations only, because the restyle job may already have added more
  // behind them.
  std::vector<std::string> head(ops.begin(), ops.begin() + 9);
  EXPECT_EQ(head, (std::vector<std::string>{"set_skip_taskbar off", "unminimize", "show", "set_focus",
                                            "set_maximizable off", "set_decorations off", "set_shadow off",
                                            "set_transparent_background", "set_zoom " + std::to_string(100.0 / 150.0)}));
}

TEST_F(ShellTest, OpenMiniWindowAnswersTheShowAndFocusErrors) {
  ASSERT_TRUE(open_mini_window(app));
  // Each assignment replaces the whole set, so one step fails at a time and the error can be
  // traced to it.
  window("new")->fail_ops = {"show"};
  EXPECT_EQ(open_mini_window(app).error(), "show failed");
  window("new")->fail_ops = {"set_focus"};
  EXPECT_EQ(open_mini_window(app).error(), "set_focus failed");
  // These three fail together and the call still succeeds, unlike a failing show or focus, whose
  // error is returned.
  window("new")->fail_ops = {"unminimize", "set_skip_taskbar", "set_maximizable"};
  EXPECT_TRUE(open_mini_window(app)) << "those steps are ignored";
}

// Hiding to a tray icon on screen is proved on a real X server with a tray host (tests/e2e); here
// there is no tray, and a hidden window could never be shown again.
TEST_F(ShellTest, MinimizeToTrayWithoutATrayIconIconifiesTheWindowInTheTaskBar) {
  // The window has not been opened at this point; the next line creates it.
  EXPECT_TRUE(minimize_to_tray(app)) << "no main window is no error";
  ASSERT_TRUE(open_mini_window(app));
  window("new")->clear();
  EXPECT_TRUE(minimize_to_tray(app));
  // Restyles are filtered out, as the job begun by the opening may still write some after the
  // clear.
  EXPECT_EQ(ops_but_restyles("new"), (std::vector<std::string>{"minimize"}));
  window("new")->fail_ops = {"minimize"};
  // With no tray the minimize is all that happens, so its failure is the command's error.
  EXPECT_EQ(minimize_to_tray(app).error(), "minimize failed");
}

TEST_F(ShellTest, ClosingTheMainWindowFollowsTheClosePreference) {
  ASSERT_TRUE(open_mini_window(app));
  auto main = window("new");
  attach_main_window_handler(app, main);
  main->clear();
  // raise answers false when the handler stops the event. With the default hook the close turns
  // into a minimize and the window stays alive.
  EXPECT_FALSE(main->raise(framework::WindowEventKind::CloseRequested)) << "to the tray: the close is prevented";
  EXPECT_EQ(ops_but_restyles("new"), (std::vector<std::string>{"minimize"})) << "without a tray icon, to the task bar";
  // The preference is asked at each close, so the handler attached above follows the new answer
  // without being attached again.
  app.state<ShellHooks>()->close_to_tray = [](framework::App&) { return false; };
  EXPECT_TRUE(main->raise(framework::WindowEventKind::CloseRequested));
}

TEST_F(ShellTest, TheWindowRowsOfTheCommandTableReadTheirArgumentsAndAnswer) {
  install_command_table(app);
  // Sends the calls in the name of the page "new" and blocks until each has its reply.
  auto call = [&](const char* name, nlohmann::json args) { return app.invoke(name, std::move(args), "new").get(); };
  struct Case {
    const char* name;
    nlohmann::json args;
    framework::Reply reply;
    const char* covers;
  };
  // The rows share one App and run in this order, which matters: the rectangle is submitted before
  // any overlay exists, and minimize_to_tray runs before open_mini_window has created the main
  // window.
  const Case cases[] = {
      {"submit_fx_capture_rect", {{"rect", {{"x", 1}, {"y", 2}, {"w", 3}}}},
       {false, R"("invalid args `rect` for command `submit_fx_capture_rect`: missing field `h`")"},
       "a rectangle without a height"},
      {"submit_fx_capture_rect", {{"rect", {{"x", 1.5}, {"y", 2}, {"w", 3}, {"h", 4}}}},
       {false, R"("invalid args `rect` for command `submit_fx_capture_rect`: invalid type: floating point `1.5`, expected i32")"},
       "a coordinate that is not an integer"},
      {"submit_fx_capture_rect", nlohmann::json::object(),
       {false, R"("invalid args `rect` for command `submit_fx_capture_rect`: command submit_fx_capture_rect missing required key rect")"},
       "no rectangle"},
      {"submit_fx_capture_rect", {{"rect", {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}}, {"imageRef", 7}},
       {false, R"("invalid args `imageRef` for command `submit_fx_capture_rect`: invalid type: integer `7`, expected a string")"},
       "an image reference that is not a text"},
      {"submit_fx_capture_rect", {{"rect", {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}}, {"imageRef", "a"}},
       {true, "null"}, "a rectangle with an image reference"},
      {"show_fx_capture_overlay", nlohmann::json::object(), {true, "null"}, "the capture opens"},
      {"hide_fx_capture_overlay", nlohmann::json::object(), {true, "null"}, "the capture is cancelled"},
      {"minimize_to_tray", nlohmann::json::object(), {true, "null"}, "no main window yet"},
      {"open_mini_window", nlohmann::json::object(), {true, "null"}, "the main window is created"},
      {"get_platform", nlohmann::json::object(), {true, R"("linux")"}, "the pages only tell macOS apart"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.name, c.args), c.reply) << c.covers;
  // The four rejected rows sent no event, so the first one recorded belongs to the rectangle that
  // was accepted.
  EXPECT_EQ(events.front(), R"(fx-capture-rect {"h":4,"imageRef":"a","w":3,"x":1,"y":2})");
  ASSERT_NE(window("new"), nullptr);
  // The window created by the table's row is made to fail, which shows that its error reaches the
  // page as a JSON string.
  window("new")->fail_ops = {"show"};
  EXPECT_EQ(call("open_mini_window", nlohmann::json::object()), (framework::Reply{false, R"("show failed")"}));
}

TEST_F(ShellTest, APageThatLoadsSwitchesHotkeyCaptureModeOff) {
  install_command_table(app);
  auto call = [&](const char* name, nlohmann::json args) { return app.invoke(name, std::move(args), "new").get(); };
  ASSERT_TRUE(open_mini_window(app));
  auto main = window("new");
  // Has to be attached before the events below are raised, as it is what reacts to the page load.
  watch_page_loads(app, *main);
  ASSERT_EQ(call("set_hotkey_capture_mode", {{"enabled", true}}), (framework::Reply{true, "null"}));
  // The flag is global to the process and not part of the App, so the test reads it directly. It
  // ends switched off, which leaves it clear for other tests.
  EXPECT_TRUE(hotkey::HOTKEY_CAPTURE_MODE.load());
  EXPECT_TRUE(main->raise(framework::WindowEventKind::Mapped));
  EXPECT_TRUE(hotkey::HOTKEY_CAPTURE_MODE.load()) << "only a page load counts";
  // The load resets the flag and is let through: raise answers true.
  EXPECT_TRUE(main->raise(framework::WindowEventKind::PageLoaded));
  EXPECT_FALSE(hotkey::HOTKEY_CAPTURE_MODE.load());
}

}  // namespace
}  // namespace velto::main
