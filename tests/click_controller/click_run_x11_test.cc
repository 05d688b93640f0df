// Auto Click against a real window under openbox: runs at a window point, a screen point and the
// cursor click where they should, and every way a run ends (maximum duration, the window closed,
// another window in front, the window resized so the point falls outside, the stop commands) ends
// it with its reason, in the log and in the answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "click_controller/click_commands.h"
#include "click_controller/click_controller.h"
#include "click_fixtures.h"
#include "config/config_file.h"
#include "support/eventually.h"
#include "support/front_window.h"
#include "support/x_test_window.h"

// Xlib last: its macros break gtest.
#include <X11/Xlib.h>

namespace velto::click_controller {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ProcessLog;
using velto::testing::bring_to_front;
using velto::testing::eventually;
using velto::testing::TempDir;
using velto::testing::XTestWindow;

window_guard::WindowGuardSpec selector_of(const XTestWindow& window) {
  window_guard::WindowGuardSpec selector;
  selector.exe = std::filesystem::path(XTestWindow::executable()).filename().string();
  selector.class_name = window.options().klass;
  return selector;
}

config::AppConfig settings_for(config::TargetSpec target, std::uint64_t interval_ms,
                               std::optional<std::uint64_t> max_duration_ms = std::nullopt) {
  auto settings = config::default_app_config();
  settings.behavior.interval_ms = interval_ms;
  settings.behavior.strategy = config::fixed_interval_strategy(interval_ms);
  settings.behavior.max_duration_ms = max_duration_ms;
  config::ModeState mode_state;
  mode_state.static_lock = config::ModeStateStaticLock{.target = std::move(target)};
  settings.behavior.mode_state = mode_state;
  return settings;
}

bool is_press(const json& e) { return e["event"] == "button_press"; }
bool is_button(const json& e) { return e["event"] == "button_press" || e["event"] == "button_release"; }

class ClickRunX11Test : public velto::testing::FrontWindowTest {
 protected:
  ClickRunX11Test()
      : FrontWindowTest({.klass = "VeltoAutoClick", .title = "Auto click target", .x = 300, .y = 200, .width = 300,
                         .height = 200}) {}

  std::shared_ptr<ClickController> controller_on(config::AppConfig settings) {
    auto controller = std::make_shared<ClickController>(
        std::make_shared<config::SettingsStore>(dir_ / "config.json", std::move(settings)), ClickPlatform::system());
    controller->set_app_handle(events_);
    return controller;
  }

  // The next `count` presses the helper reports.
  std::vector<json> presses(std::size_t count, std::chrono::milliseconds timeout = 3s) {
    std::vector<json> found;
    while (found.size() < count) {
      auto press = helper_.wait_for(is_press, timeout);
      if (!press) break;
      found.push_back(*press);
    }
    return found;
  }

  // The window guard's error records logged after `mark`.
  std::vector<nlohmann::ordered_json> guard_errors(std::size_t mark) {
    std::vector<nlohmann::ordered_json> found;
    for (auto& line : log_.events(mark, "error")) {
      if (line["fields"]["category"] == "window_guard") found.push_back(std::move(line));
    }
    return found;
  }

  // Waits until the run has left the slot by itself.
  bool ended(const ClickController& controller) {
    return eventually([&] { return controller.current_run_id() == 0; });
  }

  // Changes the helper's window from a connection of the test's own; returns once the server has
  // carried the request out (the window manager may still be reacting to it).
  void change_window(const std::function<void(Display*, Window)>& change) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    change(display, static_cast<Window>(helper_.window()));
    XSync(display, False);
    XCloseDisplay(display);
  }

  // The run ended by itself with `reason`, and the first window guard error since `mark` says why.
  void expect_ended_by_window(const ClickController& controller, std::size_t mark, StopReason reason,
                              const std::string& message) {
    ASSERT_TRUE(ended(controller));
    EXPECT_EQ(controller.last_stop_reason(), reason);
    const auto errors = guard_errors(mark);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0]["fields"]["message"], message);
  }

  TempDir dir_;
  ProcessLog& log_ = ProcessLog::get();
  std::shared_ptr<testing::EventRecorder> events_ = std::make_shared<testing::EventRecorder>();
  NoRecorder recorder_;
};

TEST_F(ClickRunX11Test, AWindowRelativeRunClicksTheClientPointAgainAndAgain) {
  auto controller = controller_on(settings_for(config::TargetSpec{config::WindowRelative{40, 30, selector_of(helper_)}}, 50));
  const auto mark = log_.mark();
  ::testing::internal::CaptureStdout();
  auto started = start_click(*controller, recorder_);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->status, "Running");
  EXPECT_NE(printed.find("[ClickController] 窗口验证成功，更新缓存: hwnd=" + std::to_string(helper_.window())),
            std::string::npos);
  EXPECT_NE(printed.find("[ClickController] 窗口缓存已保存到配置文件\n"), std::string::npos);

  const auto clicks = presses(4);
  ASSERT_EQ(clicks.size(), 4u);
  for (const auto& press : clicks) {
    EXPECT_EQ(press["button"], 1);
    EXPECT_EQ(press["x"], 40);
    EXPECT_EQ(press["y"], 30);
  }
  // The pace is not this test's to judge: on a loaded machine the gaps between these presses say
  // nothing about it. The controller's tests hold each click to its deadline; bench/ measures it.
  auto stopped = stop_click(*controller, "test");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(json_record::to_text(*stopped), R"({"status":"Stopped","reason":null})");

  const auto effects = events_->named("click_fx");
  ASSERT_GE(effects.size(), 4u);
  EXPECT_EQ(effects[0].payload["x"], client_.left + 40);
  EXPECT_EQ(effects[0].payload["y"], client_.top + 30);

  const auto starts = log_.events(mark, "click_start");
  ASSERT_EQ(starts.size(), 1u);
  const auto& fields = starts[0]["fields"];
  const auto outer = windows_->window_rect(helper_.window());
  ASSERT_TRUE(outer);
  EXPECT_EQ(fields["run_id"], 1);
  EXPECT_EQ(fields["interval_ms"], 50);
  EXPECT_EQ(fields["min_interval_ms"], 20);
  EXPECT_FALSE(fields.contains("max_duration_ms"));
  EXPECT_EQ(fields["button"], "left");
  EXPECT_EQ(fields["target_type"], "window_relative");
  EXPECT_EQ(fields["target_x"], 40);
  EXPECT_EQ(fields["target_y"], 30);
  EXPECT_EQ(fields["target_screen_x"], client_.left + 40);
  EXPECT_EQ(fields["target_screen_y"], client_.top + 30);
  EXPECT_EQ(fields["target_client_w"], outer->width());
  EXPECT_EQ(fields["target_client_h"], outer->height());
  EXPECT_EQ(fields["window_guard"], json::parse(json_record::to_text(selector_of(helper_))));
  EXPECT_EQ(fields["window_guard_json"], fields["window_guard"]);
  EXPECT_TRUE(fields["intent_id"].is_null());
  EXPECT_EQ(fields["strategy_name"], "fixed_interval");
  EXPECT_EQ(fields["strategy_params_json"], json({{"intervalMs", 50}}));
  const auto stops = log_.events(mark, "click_stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["fields"]["run_id"], 1);
  EXPECT_EQ(stops[0]["fields"]["stop_reason"], "user_stop");

  // The window found is remembered in the stored selector for the next run.
  const auto saved = config::static_lock_target(config::load(dir_ / "config.json").behavior.mode_state);
  const auto& window = std::get<config::WindowRelative>(saved.variant).window;
  EXPECT_EQ(window.cache_hwnd, helper_.window());
  EXPECT_EQ(window.cache_pid, static_cast<std::uint32_t>(helper_.pid()));
}

TEST_F(ClickRunX11Test, AScreenPointRunClicksThatPointWithTheChosenButton) {
  auto settings = settings_for(config::TargetSpec{config::ScreenPoint{client_.left + 100, client_.top + 60, std::nullopt}}, 30);
  settings.behavior.click_button = config::ClickButtonPref::right;
  auto controller = controller_on(settings);
  ASSERT_TRUE(start_click(*controller, recorder_));
  const auto clicks = presses(3);
  controller->stop_click_loop(std::nullopt);
  ASSERT_EQ(clicks.size(), 3u);
  for (const auto& press : clicks) {
    EXPECT_EQ(press["button"], 3);
    EXPECT_EQ(press["x"], 100);
    EXPECT_EQ(press["y"], 60);
  }
}

TEST_F(ClickRunX11Test, ACursorRunClicksWhereverTheCursorIs) {
  auto input = platform::default_input();
  ASSERT_TRUE(input->set_cursor_pos({client_.left + 20, client_.top + 25}));
  ASSERT_TRUE(eventually([&] { return input->cursor_pos() == platform::Point{client_.left + 20, client_.top + 25}; }));
  auto controller = controller_on(settings_for(config::TargetSpec{}, 40));
  ASSERT_TRUE(start_click(*controller, recorder_));
  auto first = presses(2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]["x"], 20);
  EXPECT_EQ(first[0]["y"], 25);
  ASSERT_TRUE(input->set_cursor_pos({client_.left + 150, client_.top + 90}));
  const auto moved = helper_.wait_for([](const json& e) { return is_press(e) && e["x"] == 150 && e["y"] == 90; });
  controller->stop_click_loop(std::nullopt);
  EXPECT_TRUE(moved) << "the clicks follow the cursor";
}

TEST_F(ClickRunX11Test, TheMaximumDurationEndsTheRunAfterTwoClicks) {
  auto controller = controller_on(settings_for(config::TargetSpec{config::WindowRelative{10, 10, selector_of(helper_)}}, 100, 250));
  const auto mark = log_.mark();
  ASSERT_TRUE(start_click(*controller, recorder_));
  ASSERT_TRUE(ended(*controller));
  EXPECT_EQ(json_record::to_text(get_status(*controller)), R"({"status":"Idle","reason":"max_duration"})");
  // Clicks are due at 100 and 200 ms and the run ends at 250 ms: two clicks, or one on a machine
  // too loaded to make the second in time, and never a third. The window manager passes presses on
  // by itself: once it has worked through everything, the window has all of them.
  ASSERT_TRUE(XTestWindow::wait_for_window_manager());
  const auto buttons = std::ranges::count_if(helper_.drain(), is_button);
  EXPECT_TRUE(buttons == 4 || buttons == 2) << "presses and releases: " << buttons;
  const auto stops = log_.events(mark, "click_stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["fields"]["stop_reason"], "max_duration");
  EXPECT_EQ(log_.events(mark, "watchdog_fired").size(), 1u);
}

TEST_F(ClickRunX11Test, ClosingTheWindowEndsTheRunWithWindowClosed) {
  auto controller = controller_on(settings_for(config::TargetSpec{config::WindowRelative{10, 10, selector_of(helper_)}}, 30));
  const auto mark = log_.mark();
  ASSERT_TRUE(start_click(*controller, recorder_));
  ASSERT_EQ(presses(1).size(), 1u);
  helper_.close();
  ASSERT_TRUE(ended(*controller));
  EXPECT_EQ(controller->last_stop_reason(), StopReason::WindowClosed);
  const auto errors = guard_errors(mark);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0]["fields"]["message"], "window guard: target window not found");
  EXPECT_EQ(errors[0]["fields"]["run_id"], 1);
  const auto stops = log_.events(mark, "click_stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["fields"]["stop_reason"], "window_closed");
  EXPECT_EQ(controller->stop_click_loop(std::nullopt), ClickStatus::Stopped);
  EXPECT_EQ(controller->last_stop_reason(), StopReason::WindowClosed) << "a later user stop keeps the reason";
}

TEST_F(ClickRunX11Test, AnotherWindowInFrontEndsTheRunWithWindowNotForeground) {
  XTestWindow other({.klass = "VeltoOther", .title = "Other", .x = 900, .y = 200});
  ASSERT_TRUE(other.ready());
  ASSERT_TRUE(bring_to_front(*windows_, helper_.window()));
  auto controller = controller_on(settings_for(config::TargetSpec{config::WindowRelative{10, 10, selector_of(helper_)}}, 30));
  const auto mark = log_.mark();
  ASSERT_TRUE(start_click(*controller, recorder_));
  ASSERT_EQ(presses(1).size(), 1u);
  ASSERT_TRUE(windows_->set_foreground_window(other.window()));
  expect_ended_by_window(*controller, mark, StopReason::WindowNotForeground,
                         "window guard: target window not foreground");
}

TEST_F(ClickRunX11Test, ResizingThePointOutOfTheWindowEndsTheRun) {
  auto controller = controller_on(settings_for(config::TargetSpec{config::WindowRelative{250, 150, selector_of(helper_)}}, 30));
  const auto mark = log_.mark();
  ASSERT_TRUE(start_click(*controller, recorder_));
  ASSERT_EQ(presses(1).size(), 1u);
  change_window([](Display* display, Window window) { XResizeWindow(display, window, 120, 80); });
  expect_ended_by_window(*controller, mark, StopReason::WindowTargetOutOfBounds,
                         "window guard: target outside window bounds");
}

// Each pass reads the window's facts afresh (in one exchange with the server): a window that moved
// between two clicks is clicked at its new place by the next pass.
TEST_F(ClickRunX11Test, AWindowMovedDuringARunIsClickedAtItsNewPlace) {
  auto controller = controller_on(settings_for(config::TargetSpec{config::WindowRelative{40, 30, selector_of(helper_)}}, 30));
  ASSERT_TRUE(start_click(*controller, recorder_));
  ASSERT_EQ(presses(2).size(), 2u);
  change_window([](Display* display, Window window) { XMoveWindow(display, window, 1100, 600); });
  std::optional<platform::Rect> moved;
  ASSERT_TRUE(eventually([&] {
    moved = windows_->client_rect_on_screen(helper_.window());
    return moved && moved->left != client_.left;
  }));
  const auto at_new_place = [&] {
    const auto effects = events_->named("click_fx");
    return !effects.empty() && effects.back().payload["x"] == moved->left + 40 &&
           effects.back().payload["y"] == moved->top + 30;
  };
  EXPECT_TRUE(eventually(at_new_place, 3s));
  // Clicks made before the move landed outside the window now: every press it reports is its own.
  const auto after = presses(2);
  EXPECT_EQ(controller->status(), ClickStatus::Running) << "the move ended nothing";
  controller->stop_click_loop(std::nullopt);
  ASSERT_EQ(after.size(), 2u);
  for (const auto& press : after) {
    EXPECT_EQ(press["x"], 40);
    EXPECT_EQ(press["y"], 30);
  }
  EXPECT_EQ(controller->last_stop_reason(), std::nullopt);
}

// With the window cached in the selector (as on a second run) an unmapped window is still found, and
// the window manager's reaction decides: it gives the focus to the other window. (Searched for, the
// window would leave the window manager's list before or after the focus moves, and the run would
// end as closed or as behind.)
TEST_F(ClickRunX11Test, UnmappingTheWindowEndsTheRunAtTheNextPass) {
  XTestWindow other({.klass = "VeltoOther", .title = "Other", .x = 900, .y = 200});
  ASSERT_TRUE(other.ready());
  ASSERT_TRUE(bring_to_front(*windows_, helper_.window()));
  auto cached = selector_of(helper_);
  cached.cache_hwnd = helper_.window();
  cached.cache_pid = static_cast<std::uint32_t>(helper_.pid());
  auto controller = controller_on(settings_for(config::TargetSpec{config::WindowRelative{10, 10, cached}}, 30));
  const auto mark = log_.mark();
  ASSERT_TRUE(start_click(*controller, recorder_));
  ASSERT_EQ(presses(1).size(), 1u);
  change_window([](Display* display, Window window) { XUnmapWindow(display, window); });
  expect_ended_by_window(*controller, mark, StopReason::WindowNotForeground,
                         "window guard: target window not foreground");
}

TEST_F(ClickRunX11Test, TheStopCommandsEndTheRunWithTheirReasons) {
  auto controller = controller_on(settings_for(config::TargetSpec{config::WindowRelative{10, 10, selector_of(helper_)}}, 30));
  const auto mark = log_.mark();
  ASSERT_TRUE(start_click(*controller, recorder_));
  ASSERT_EQ(presses(1).size(), 1u);
  ::testing::internal::CaptureStderr();
  auto stopped = stop_click(*controller, std::nullopt);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(json_record::to_text(*stopped), R"({"status":"Stopped","reason":null})");
  // The click that was in progress when the stop came, once the window manager has passed it on.
  ASSERT_TRUE(XTestWindow::wait_for_window_manager());
  helper_.drain();
  EXPECT_EQ(controller->current_run_id(), 0u);
  ASSERT_TRUE(XTestWindow::wait_for_window_manager());
  EXPECT_EQ(std::ranges::count_if(helper_.drain(), is_button), 0) << "nothing is clicked once the stop has answered";
  // The window manager's probe windows took the focus; the next run needs the window in front.
  ASSERT_TRUE(bring_to_front(*windows_, helper_.window()));
  ASSERT_TRUE(start_click(*controller, recorder_));
  ASSERT_EQ(presses(1).size(), 1u);
  auto panicked = stop_panic(*controller);
  EXPECT_EQ(json_record::to_text(*panicked), R"({"status":"Stopped","reason":"panic_hotkey"})");
  const auto stops = log_.events(mark, "click_stop", 2);
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[0]["fields"]["stop_reason"], "user_stop");
  EXPECT_EQ(stops[1]["fields"]["stop_reason"], "panic_hotkey");
}

TEST_F(ClickRunX11Test, StartsThatFailTheirWindowChecks) {
  auto missing = selector_of(helper_);
  missing.class_name = "NoSuchClass";
  auto controller = controller_on(settings_for(config::TargetSpec{config::WindowRelative{10, 10, missing}}, 30));
  controller->record_stop_reason(StopReason::WindowClosed);
  const auto mark = log_.mark();
  auto refused = start_click(*controller, recorder_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "window guard: target window not found");
  EXPECT_EQ(controller->last_stop_reason(), StopReason::WindowClosed) << "the previous run's reason stays";
  const auto errors = guard_errors(mark);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(errors[0]["fields"].contains("run_id"));
  EXPECT_EQ(errors[0]["fields"]["window_guard"], json::parse(json_record::to_text(missing)));

  auto outside = controller_on(settings_for(config::TargetSpec{config::WindowRelative{400, 10, selector_of(helper_)}}, 30));
  refused = start_click(*outside, recorder_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "window guard: target outside window bounds");
  // The frame lies left of and above the client area: a point on it counts as inside.
  auto on_frame = controller_on(settings_for(config::TargetSpec{config::WindowRelative{-1, -5, selector_of(helper_)}}, 30));
  auto accepted = start_click(*on_frame, recorder_);
  on_frame->stop_click_loop(std::nullopt);
  EXPECT_TRUE(accepted) << accepted.error();
}

}  // namespace
}  // namespace velto::click_controller
