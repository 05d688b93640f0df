// The controller without a display: run numbering, status, stop reasons and their priority, the
// maximum duration, click errors, the end of a run's click effects, a stalled schedule, the start-up
// report, and many runs started and stopped without a thread left behind. The clicks go to a
// recording adapter.
#include "click_controller/click_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "click_controller/click_commands.h"
#include "click_fixtures.h"
#include "platform/input_lock.h"
#include "support/eventually.h"
#include "config/config_file.h"

namespace velto::click_controller {
namespace {

using namespace std::chrono_literals;
using testing::ProcessLog;
using testing::RecordingAdapter;
using velto::testing::TempDir;

class ClickControllerTest : public ::testing::Test {
 protected:
  // Uses the adapter that adapter_ points to at the time of the call; a test that needs fresh
  // click indices replaces adapter_ first and then builds its controller.
  std::shared_ptr<ClickController> controller_on(config::AppConfig settings) {
    return testing::headless_controller(dir_.path(), std::move(settings), adapter_);
  }
  TempDir dir_;
  std::shared_ptr<RecordingAdapter> adapter_ = std::make_shared<RecordingAdapter>();
  // One log for the whole process: tests take a mark before they act and read only the events
  // after it.
  ProcessLog& log_ = ProcessLog::get();
};

TEST_F(ClickControllerTest, StopReasonPriorities) {
  // The reasons are offered in the listed order. Together the cases rank panic first, then the
  // window reasons, then the duration, then the rate limit; a later reason replaces the kept one
  // only if it ranks higher.
  struct Case {
    std::vector<StopReason> offered;
    StopReason kept;
    const char* covers;
  } cases[] = {
      {{StopReason::WindowClosed, StopReason::DurationExceeded}, StopReason::WindowClosed, "a window reason over the duration"},
      {{StopReason::DurationExceeded, StopReason::PanicTriggered}, StopReason::PanicTriggered, "panic over everything"},
      {{StopReason::WindowClosed, StopReason::WindowNotForeground}, StopReason::WindowClosed, "of equal ones the first stays"},
      {{StopReason::RateLimitExceeded, StopReason::DurationExceeded}, StopReason::DurationExceeded, "the duration over the rate"},
      {{StopReason::PanicTriggered, StopReason::WindowTargetOutOfBounds}, StopReason::PanicTriggered, "nothing replaces panic"},
  };
  for (const auto& c : cases) {
    // A new controller for each case, because a kept reason would otherwise compete with those of
    // the next case.
    auto controller = controller_on(config::default_app_config());
    for (auto reason : c.offered) controller->record_stop_reason(reason);
    EXPECT_EQ(controller->last_stop_reason(), c.kept) << c.covers;
  }
  auto controller = controller_on(config::default_app_config());
  ::testing::internal::CaptureStdout();
  controller->record_stop_reason(StopReason::DurationExceeded);
  controller->record_stop_reason(StopReason::DurationExceeded);
  controller->record_stop_reason(StopReason::PanicTriggered);
  // Three offers print two lines: the repeated DurationExceeded does not replace the kept reason
  // and so prints nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Stop reason: DurationExceeded\nStop reason: PanicTriggered\n");
}

TEST_F(ClickControllerTest, ARunClicksOnScheduleUntilStoppedAndIsNumbered) {
  // The negative x has to reach the adapter unchanged, as checked for every click below.
  auto controller = controller_on(testing::screen_point_settings(-200, 300, 20));
  EXPECT_EQ(controller->status(), ClickStatus::Idle);
  const auto mark = log_.mark();
  // Taken before the start, so it is no later than the schedule's own beginning and the lower
  // bounds below hold however long the start takes.
  const auto start = Clock::now();
  ASSERT_EQ(controller->start_click_loop(), ClickStatus::Running);
  EXPECT_EQ(controller->status(), ClickStatus::Running) << "at once, whether or not the loop's thread has begun";
  EXPECT_EQ(controller->current_run_id(), 1u);
  EXPECT_TRUE(controller->is_session_running(1));
  ASSERT_TRUE(adapter_->wait_for_clicks(5));
  EXPECT_EQ(controller->status(), ClickStatus::Running);
  EXPECT_TRUE(testing::has_thread_named("click-loop"));
  EXPECT_EQ(controller->start_click_loop(), ClickStatus::Running) << "a second start changes nothing";
  // Still 1: a start during a run answers Running without using up a run number.
  EXPECT_EQ(controller->current_run_id(), 1u);
  ASSERT_EQ(controller->stop_click_loop(std::nullopt), ClickStatus::Stopped);
  EXPECT_EQ(controller->status(), ClickStatus::Idle);
  // The stop has taken the run out of its slot by the time it returns, so no waiting is needed
  // before these checks.
  EXPECT_EQ(controller->current_run_id(), 0u);
  // A stop without a reason leaves none to be read, although the log below names it "user_stop".
  EXPECT_EQ(controller->last_stop_reason(), std::nullopt);
  EXPECT_FALSE(controller->is_session_running(1));

  const auto clicks = adapter_->clicks();
  // Index 0 is due at 20 ms and index 4 at 100 ms; the millisecond taken off allows for rounding,
  // so index 4 may not come before 99 ms.
  for (std::size_t i = 0; i < clicks.size(); ++i) {
    EXPECT_EQ(clicks[i].point, (platform::Point{-200, 300}));
    // Deadlines are start + 20 ms x (i + 1); a click never comes before its deadline.
    EXPECT_GE(clicks[i].when - start, std::chrono::milliseconds(20 * (i + 1)) - 1ms) << "click " << i;
  }
  const auto stops = log_.events(mark, "click_stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["fields"]["run_id"], 1);
  EXPECT_EQ(stops[0]["fields"]["stop_reason"], "user_stop");
  EXPECT_TRUE(stops[0]["fields"].contains("elapsed_ms"));

  // Id 0 between the runs does not reset the numbering, so an id held from the first run cannot
  // match the second.
  ASSERT_EQ(controller->start_click_loop(), ClickStatus::Running);
  EXPECT_EQ(controller->current_run_id(), 2u) << "the next run has the next number";
  EXPECT_FALSE(controller->is_session_running(1)) << "an earlier run is never the running one";
  EXPECT_TRUE(controller->is_session_running(2));
}

TEST_F(ClickControllerTest, StoppingWhileIdleOnlyOffersTheReason) {
  auto controller = controller_on(config::default_app_config());
  const auto mark = log_.mark();
  EXPECT_EQ(controller->stop_click_loop(std::nullopt), ClickStatus::Stopped);
  EXPECT_EQ(controller->last_stop_reason(), std::nullopt);
  // The reason is recorded even with no run to end, so a status query can still tell of the panic.
  EXPECT_EQ(controller->stop_click_loop(StopReason::PanicTriggered), ClickStatus::Stopped);
  EXPECT_EQ(controller->last_stop_reason(), StopReason::PanicTriggered);
  // An absence can be checked only after the log has settled, or a late line would be missed. The
  // count of 0 below says that no event is expected.
  log_.settle();
  EXPECT_TRUE(log_.events(mark, "click_stop", 0).empty()) << "nothing is logged without a run";
}

// Thread-safe: the run's supervisor sends from its own thread.
class SentEvents : public framework::EventEmitter {
 public:
  // The views are copied into strings because they need not outlive the call, while the tests read
  // the events much later.
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    sent_.emplace_back(std::string(event), std::string(payload_json));
    return {};
  }
  // The "status-changed" payloads sent so far ("click_fx" goes the same way).
  std::vector<std::string> status_changes() const {
    // The result is built under the lock and returned by value, so the caller can compare it while
    // other threads go on sending.
    std::lock_guard lock(mutex_);
    std::vector<std::string> payloads;
    for (const auto& [event, payload] : sent_) {
      if (event == "status-changed") payloads.push_back(payload);
    }
    return payloads;
  }
  // The names of the other events sent so far, in order.
  std::vector<std::string> effects() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [event, payload] : sent_) {
      if (event != "status-changed") names.push_back(event);
    }
    return names;
  }

 private:
  // Mutable because the const readers have to lock it too.
  mutable std::mutex mutex_;
  // Keeps both kinds of event in the order of sending, on which the check for the last effect
  // relies.
  std::vector<std::pair<std::string, std::string>> sent_;
};

TEST_F(ClickControllerTest, TheMaximumDurationEndsTheRunOnceWithItsReason) {
  // Interval 100 ms, maximum duration 250 ms: the limit falls midway between the second click and
  // the third, which would be due at 300 ms.
  auto controller = controller_on(testing::screen_point_settings(10, 20, 100, 250));
  auto events = std::make_shared<SentEvents>();
  controller->set_app_handle(events);
  const auto mark = log_.mark();
  const auto start = Clock::now();
  ASSERT_EQ(controller->start_click_loop(), ClickStatus::Running);
  // Nothing here stops the run, so this lookup is what waits for it to end by itself.
  ASSERT_TRUE(log_.events(mark, "click_stop").size() == 1);
  const auto ended = Clock::now() - start;
  EXPECT_EQ(controller->status(), ClickStatus::Idle);
  EXPECT_EQ(controller->last_stop_reason(), StopReason::DurationExceeded);
  // Clicks are due at 100 and 200 ms and the watchdog ends the run at 250 ms: never a third. A
  // machine too loaded to click by 250 ms makes the second one fall away.
  EXPECT_GE(adapter_->clicks().size(), 1u);
  EXPECT_LE(adapter_->clicks().size(), 2u) << "clicks at 100 and 200 ms; the watchdog ends the run at 250 ms";
  // The start time was taken before the run began, so an end before 250 ms could only mean that
  // the limit was cut short.
  EXPECT_GE(ended, 250ms);
  // The watchdog wakes at 250 ms; on a loaded machine the loop's own check after a late wait can
  // end the run first, and then the watchdog has nothing to do.
  const auto fired = log_.events(mark, "watchdog_fired");
  ASSERT_LE(fired.size(), 1u);
  for (const auto& f : fired) {
    EXPECT_EQ(f["fields"]["run_id"], 1);
    EXPECT_EQ(f["fields"]["max_duration_ms"], 250);
    EXPECT_GE(f["fields"]["elapsed_ms"].get<int>(), 250);
  }
  // The event found above was the first one; a second stop might still be on its way, so the log
  // settles before the events are counted.
  log_.settle();
  const auto stops = log_.events(mark, "click_stop");
  ASSERT_EQ(stops.size(), 1u) << "the loop's own request and the watchdog stop the run once";
  EXPECT_EQ(stops[0]["fields"]["stop_reason"], "max_duration");
  // The same stop as the pages see it: the status is already Idle and the reason has the name used
  // in the log.
  EXPECT_EQ(status_response(*controller, controller->status()), (ClickStatusResponse{"Idle", "max_duration"}));
  // The pages hear of the end, as they would of a panic stop.
  ASSERT_TRUE(velto::testing::eventually([&] { return !events->status_changes().empty(); }));
  EXPECT_EQ(events->status_changes(), std::vector<std::string>{R"({"status":"Idle","reason":"max_duration"})"});
}

TEST_F(ClickControllerTest, AStoppedRunSendsNoStatusChange) {
  auto controller = controller_on(testing::screen_point_settings(1, 1, 20));
  auto events = std::make_shared<SentEvents>();
  controller->set_app_handle(events);
  ASSERT_EQ(controller->start_click_loop(), ClickStatus::Running);
  // Makes sure the run has really clicked before it is stopped, so the absence of a status change
  // is not that of a run that never began.
  ASSERT_TRUE(adapter_->wait_for_clicks(1));
  EXPECT_EQ(controller->stop_click_loop(std::nullopt), ClickStatus::Stopped);
  // stop_click_loop joins the supervisor, so anything it would send has been sent.
  EXPECT_TRUE(events->status_changes().empty()) << "the caller of a stop has its answer";
}

// The overlay clears what its ripples leave once a run has no more to come: each way a run ends, its
// last "click_fx" is followed by one "click_fx_end"; a run that clicked nothing sends neither.
TEST_F(ClickControllerTest, EveryWayARunEndsItsLastClickEffectIsFollowedByOneEnd) {
  // Describes one ending. With neither a failing click nor a maximum the test has to stop the run
  // itself; `clicks` tells whether any click succeeds, and so whether effects are expected at all.
  struct Way {
    const char* what;
    std::optional<std::size_t> failing_click;    // the index of the click that fails
    std::optional<std::uint64_t> max_duration_ms;  // none: the caller stops the run after 3 clicks
    bool clicks;
  };
  // With a 20 ms interval the 60 ms limit leaves room for clicks at 20 and 40 ms. A failing index
  // of 2 lets clicks 0 and 1 succeed; a failing index of 0 lets none.
  for (const Way& way : {Way{"stopped by its caller", std::nullopt, std::nullopt, true},
                         Way{"ended by its maximum duration", std::nullopt, 60, true},
                         Way{"ended by a failed click after two", 2, std::nullopt, true},
                         Way{"ended by a failed first click", 0, std::nullopt, false}}) {
    SCOPED_TRACE(way.what);
    // A new adapter starts its click indices at 0 again and drops the failure hook of the way
    // before.
    adapter_ = std::make_shared<RecordingAdapter>();
    if (way.failing_click) {
      // The index is captured by value, so the hook, which runs on the loop's thread, does not
      // depend on the loop variable here.
      adapter_->fail = [failing = *way.failing_click](std::size_t index) -> std::optional<ClickError> {
        if (index == failing) return ClickError{ClickError::Kind::PlatformError, "SendInput inserted 0/1 down input"};
        return std::nullopt;
      };
    }
    auto controller = controller_on(testing::screen_point_settings(3, 4, 20, way.max_duration_ms));
    auto events = std::make_shared<SentEvents>();
    controller->set_app_handle(events);
    const auto mark = log_.mark();
    ASSERT_EQ(controller->start_click_loop(), ClickStatus::Running);
    // Only the first way needs a stop from here; the others must end without one, or they would
    // not test their own ending.
    if (!way.failing_click && !way.max_duration_ms) {
      ASSERT_TRUE(adapter_->wait_for_clicks(3));
      ASSERT_EQ(controller->stop_click_loop(std::nullopt), ClickStatus::Stopped);
    }
    // The stop is logged once the loop has been joined: the loop has sent all it will.
    ASSERT_EQ(log_.events(mark, "click_stop").size(), 1u);
    const auto sent = events->effects();
    if (!way.clicks) {
      // The failed click itself sends no effect, and without an effect there is nothing for an end
      // to clear.
      EXPECT_TRUE(sent.empty()) << ::testing::PrintToString(sent);
      continue;
    }
    ASSERT_GE(sent.size(), 2u);
    // All but one of the events are "click_fx" and the last is the end, so there is exactly one
    // end and no effect after it. Three clicks, for example, give four events, three of them
    // "click_fx".
    EXPECT_EQ(std::ranges::count(sent, "click_fx"), static_cast<std::ptrdiff_t>(sent.size() - 1))
        << ::testing::PrintToString(sent);
    EXPECT_EQ(sent.back(), "click_fx_end");
  }
}

TEST_F(ClickControllerTest, AClickErrorEndsTheRunLeavesErrorReadableAndANewStartStartsAfresh) {
  // Only index 1 fails. The adapter's indices go on across runs, so the second run starts at index
  // 2 and is not hit by this hook.
  adapter_->fail = [](std::size_t index) -> std::optional<ClickError> {
    if (index == 1) return ClickError{ClickError::Kind::PlatformError, "SendInput inserted 2/1 down input"};
    return std::nullopt;
  };
  auto controller = controller_on(testing::screen_point_settings(7, 8, 20));
  const auto mark = log_.mark();
  ASSERT_EQ(controller->start_click_loop(), ClickStatus::Running);
  const auto errors = log_.events(mark, "error");
  ASSERT_EQ(errors.size(), 1u);
  const auto& fields = errors[0]["fields"];
  EXPECT_EQ(fields["category"], "click_adapter");
  // The logged message is the adapter's own text behind a "platform error: " prefix that comes
  // from the error's kind.
  EXPECT_EQ(fields["message"], "platform error: SendInput inserted 2/1 down input");
  EXPECT_EQ(fields["run_id"], 1);
  EXPECT_EQ(fields["x"], 7);
  EXPECT_EQ(fields["y"], 8);
  const auto stops = log_.events(mark, "click_stop");
  ASSERT_EQ(stops.size(), 1u);
  // Failed clicks have a stop reason of their own in the log, and the run still logs its stop just
  // once.
  EXPECT_EQ(stops[0]["fields"]["stop_reason"], "internal_error");
  // Unlike an ordinary stop, which leaves Idle, a failed run leaves Error, even though its id is
  // already 0.
  EXPECT_EQ(controller->status(), ClickStatus::Error) << "the run left the slot, its Error stays readable";
  EXPECT_EQ(controller->current_run_id(), 0u);
  // The failed click is recorded as well: indices 0 and 1 make 2.
  EXPECT_EQ(adapter_->clicks().size(), 2u) << "nothing is clicked after the failed click";

  ASSERT_EQ(controller->start_click_loop(), ClickStatus::Running);
  EXPECT_EQ(controller->current_run_id(), 2u) << "a new run, not the answer of the old one";
  // Two clicks are left from the first run, so 4 asks for two clicks of the new one.
  ASSERT_TRUE(adapter_->wait_for_clicks(4));
  EXPECT_EQ(controller->status(), ClickStatus::Running);
}

TEST_F(ClickControllerTest, AStopTakenOnTheWayToThePressKeepsThePressInAndEndsTheRunAsStopped) {
  // The second click's press is sent only once the stop is taken, as when the loop's thread lost the
  // processor between its look at the stop and the press; the press goes through the input gate as
  // the real adapter's does.
  std::atomic<bool> stop_seen = false;
  std::atomic<bool> pressed_after_stop = false;
  // Runs on the loop's thread and writes the two flags that the test's thread reads, hence the
  // atomics. They are declared before the controller, so they outlive it.
  adapter_->fail = [&](std::size_t index) -> std::optional<ClickError> {
    if (index != 1) return std::nullopt;
    // Asks the gate again and again, with an empty action, until it refuses; that shows the stop
    // has reached this thread. After 10 seconds it gives up, so a stop that never arrives fails
    // the test instead of hanging it.
    stop_seen = velto::testing::eventually([] { return !platform::send_unless_input_stopped(false, [] {}); }, 10s);
    // Stands in for the press: the gate has refused once and must go on refusing.
    pressed_after_stop = platform::send_unless_input_stopped(false, [] {});
    if (pressed_after_stop) return std::nullopt;
    // A press that was held back looks to the loop like a platform error. The loop has to
    // recognise the stop behind it, or the run would end as Error.
    return ClickError{ClickError::Kind::PlatformError, "SendInput inserted 0/1 down input"};
  };
  auto controller = controller_on(testing::screen_point_settings(7, 8, 20));
  const auto mark = log_.mark();
  ASSERT_EQ(controller->start_click_loop(), ClickStatus::Running);
  // The adapter counts the second click before its hook returns; it has to, since the hook is
  // waiting for the stop that only the next line makes.
  ASSERT_TRUE(adapter_->wait_for_clicks(2));
  EXPECT_EQ(controller->stop_click_loop(std::nullopt), ClickStatus::Stopped);
  EXPECT_TRUE(stop_seen) << "the loop's thread is not bound to the run's stop";
  EXPECT_FALSE(pressed_after_stop);
  EXPECT_EQ(controller->status(), ClickStatus::Idle) << "ended as a stop, not as an error";
  log_.settle();
  EXPECT_TRUE(log_.events(mark, "error", 0).empty()) << "a stop is no click failure";
  const auto stops = log_.events(mark, "click_stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["fields"]["stop_reason"], "user_stop");
  EXPECT_EQ(adapter_->clicks().size(), 2u);
}

TEST_F(ClickControllerTest, AStalledPassRestartsTheScheduleInsteadOfCatchingUp) {
  // The first click hangs for ten intervals; the missed clicks must not follow back to back.
  adapter_->duration = [](std::size_t index) { return index == 0 ? 300ms : 0ms; };
  // The interval is 30 ms, so the 300 ms of the first click span ten of them.
  auto controller = controller_on(testing::screen_point_settings(1, 1, 30));
  ASSERT_EQ(controller->start_click_loop(), ClickStatus::Running);
  ASSERT_TRUE(adapter_->wait_for_clicks(4));
  ASSERT_EQ(controller->stop_click_loop(std::nullopt), ClickStatus::Stopped);
  const auto clicks = adapter_->clicks();
  // The schedule starts again where the stall ended: the k-th click after it is due k - 1 intervals
  // later, and a click never comes before it is due, however slow the machine. Catching up would
  // fire the nine missed clicks within microseconds of the stall's end instead.
  const auto stall_end = clicks[0].when + 300ms;
  // Begins at 1 because click 0 is the stall itself. Click 1 may come as soon as the stall ends,
  // click 2 no sooner than 30 ms after it and click 3 no sooner than 60 ms.
  for (std::size_t i = 1; i < clicks.size(); ++i) {
    EXPECT_GE(clicks[i].when - stall_end, 30ms * static_cast<int>(i - 1)) << "click " << i << " follows the schedule again";
  }
}

TEST_F(ClickControllerTest, ACursorTargetFollowsTheCursorAndRefusesAnUnreadableOne) {
  auto settings = config::default_app_config();
  // The default settings name no target, so the run clicks wherever the cursor is; only the
  // strategy is set here, to keep the interval short.
  settings.behavior.strategy = config::fixed_interval_strategy(20);
  auto readable = testing::headless_controller(dir_.path(), settings, adapter_,
                                               std::make_shared<testing::CursorOnlyInput>(platform::Point{33, 44}));
  ASSERT_EQ(readable->start_click_loop(), ClickStatus::Running);
  ASSERT_TRUE(adapter_->wait_for_clicks(2));
  // Stopped before the second controller is made, because the two share the adapter and the
  // settings directory.
  readable->stop_click_loop(std::nullopt);
  EXPECT_EQ(adapter_->clicks()[0].point, (platform::Point{33, 44}));

  auto unreadable = testing::headless_controller(dir_.path(), settings, adapter_,
                                                 std::make_shared<testing::CursorOnlyInput>(std::nullopt));
  // Planted so that the check below can tell whether a start clears the reason before or only
  // after it has found its target.
  unreadable->record_stop_reason(StopReason::WindowClosed);
  const auto mark = log_.mark();
  auto started = unreadable->start_click_loop();
  // A cursor that cannot be read is found out by the start itself, so the caller gets the error
  // and no run is created.
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kCursorUnreadable);
  EXPECT_EQ(unreadable->status(), ClickStatus::Idle);
  EXPECT_EQ(unreadable->current_run_id(), 0u);
  EXPECT_EQ(unreadable->last_stop_reason(), StopReason::WindowClosed) << "a refused start keeps the last reason";
  const auto errors = log_.events(mark, "error");
  ASSERT_EQ(errors.size(), 1u);
  // The log puts this under "target", apart from "strategy" and "click_adapter", so the three ways
  // to fail can be told apart.
  EXPECT_EQ(errors[0]["fields"]["category"], "target");
}

TEST_F(ClickControllerTest, AnInvalidStoredStrategyRefusesTheStart) {
  auto settings = testing::screen_point_settings(1, 1, 20);
  // The id is unknown. The settings are handed over directly, not through the command that would
  // refuse them, so the start has to check the strategy again.
  settings.behavior.strategy = config::StrategyConfig{"burst", nlohmann::json::object()};
  auto controller = controller_on(settings);
  const auto mark = log_.mark();
  auto started = controller->start_click_loop();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "invalid strategy: not found: burst");
  const auto errors = log_.events(mark, "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["fields"]["category"], "strategy");
  // The log has the bare message because its category already says "strategy"; the caller's text
  // has the "invalid strategy: " prefix instead.
  EXPECT_EQ(errors[0]["fields"]["message"], "not found: burst");
  // The start is refused before a run gets its number, so there is none to log.
  EXPECT_FALSE(errors[0]["fields"].contains("run_id"));
  EXPECT_EQ(controller->current_run_id(), 0u);
}

TEST_F(ClickControllerTest, ManyRunsStartedAndStoppedLeaveNoThreadBehind) {
  // A long maximum duration arms a watchdog in every run: each stop must end it.
  auto controller = controller_on(testing::screen_point_settings(1, 1, 20, 3'600'000));
  // Counted once the controller exists, so any thread it keeps for itself belongs to the base and
  // only those of its runs show as a difference.
  const auto before = testing::thread_count();
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(controller->start_click_loop(), ClickStatus::Running);
    // Even rounds stop without a reason and odd ones as a panic, so both kinds of stop have to
    // clean up.
    ASSERT_EQ(controller->stop_click_loop(i % 2 ? std::optional(StopReason::PanicTriggered) : std::nullopt),
              ClickStatus::Stopped);
  }
  // An ended thread may take a moment to leave the count, so the count is given time to come back
  // to the base.
  EXPECT_EQ(testing::thread_count_settled_at(before), before);
  EXPECT_EQ(controller->current_run_id(), 0u);
  ASSERT_EQ(controller->start_click_loop(), ClickStatus::Running);
  // 200 runs have used up their numbers, so this one is 201: no start was skipped or counted
  // twice.
  EXPECT_EQ(controller->current_run_id(), 201u);
  EXPECT_EQ(testing::thread_count(), before + 2) << "a run has its loop and its watchdog";
  controller->stop_click_loop(std::nullopt);
  EXPECT_EQ(testing::thread_count_settled_at(before), before);
}

TEST_F(ClickControllerTest, RunsThatEndThemselvesLeaveNoThreadBehind) {
  // The 30 ms limit allows one click, at 20 ms, and then ends the run; nobody calls stop, so the
  // run's threads have to be cleaned up without a caller to join them.
  auto controller = controller_on(testing::screen_point_settings(1, 1, 20, 30));
  const auto before = testing::thread_count();
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(controller->start_click_loop(), ClickStatus::Running);
    // Id 0 shows that the slot is free again. Without this wait the next start could meet the old
    // run and answer Running without beginning a new one.
    ASSERT_TRUE(velto::testing::eventually([&] { return controller->current_run_id() == 0; }));
    ASSERT_EQ(controller->status(), ClickStatus::Idle);
  }
  // The last watchdog stopped its own run; it ends right after.
  EXPECT_EQ(testing::thread_count_settled_at(before), before);
}

// A page-side listener that stops the run from inside "click_fx", on the loop's own thread.
class StoppingListener final : public framework::EventEmitter {
 public:
  // Does not own the controller. It must be set before the first event, since emit uses it without
  // a check.
  ClickController* controller = nullptr;
  std::mutex mutex;
  std::optional<std::expected<ClickStatus, std::string>> answer;
  std::expected<void, std::string> emit(std::string_view, std::string_view) override {
    // Called before the lock is taken, so the mutex is never held during a stop that may have to
    // wait.
    auto result = controller->stop_click_loop(std::nullopt);
    std::lock_guard lock(mutex);
    // Keeps the first answer only; later events, some sent while the test itself is stopping the
    // run, do not overwrite it.
    if (!answer) answer = result;
    return {};
  }
};

TEST_F(ClickControllerTest, AStopFromTheLoopsOwnThreadIsRefusedInsteadOfDeadlocking) {
  auto controller = controller_on(testing::screen_point_settings(1, 1, 20));
  auto listener = std::make_shared<StoppingListener>();
  listener->controller = controller.get();
  controller->set_app_handle(listener);
  ASSERT_EQ(controller->start_click_loop(), ClickStatus::Running);
  // Every effect tries to stop the run, so reaching a third click already shows that the refused
  // stops did not end it.
  ASSERT_TRUE(adapter_->wait_for_clicks(3));
  {
    std::lock_guard lock(listener->mutex);
    ASSERT_TRUE(listener->answer);
    // The refusal comes as an error text. Waiting for the loop from its own thread could never
    // finish.
    EXPECT_EQ(*listener->answer, std::unexpected(std::string(kStopFromLoop)));
  }
  EXPECT_EQ(controller->status(), ClickStatus::Running) << "the run goes on";
  // Stopped from here while the listener keeps trying: the loop must still end.
  for (int i = 0; i < 20; ++i) {
    // A refused stop inside the listener can coincide with this one, which waits for the loop;
    // twenty rounds give the two many chances to meet.
    ASSERT_EQ(controller->stop_click_loop(std::nullopt), ClickStatus::Stopped);
    ASSERT_EQ(controller->start_click_loop(), ClickStatus::Running);
    // The count is read after the start and raised by one, so at least one further click has to
    // come before the next stop.
    ASSERT_TRUE(adapter_->wait_for_clicks(adapter_->clicks().size() + 1));
  }
  EXPECT_EQ(controller->stop_click_loop(std::nullopt), ClickStatus::Stopped);
}

TEST_F(ClickControllerTest, StartupReportAndFirstSave) {
  config::AppConfig settings = config::default_app_config();
  window_guard::WindowGuardSpec selector;
  selector.exe = "notepad.exe";
  // A cached pid without a cached window handle. The report below still says that there is no
  // cache, so the pid alone does not count as one.
  selector.cache_pid = 77;
  config::ModeState mode_state;
  mode_state.static_lock = config::ModeStateStaticLock{.target = config::TargetSpec{config::WindowRelative{12, 30, selector}}};
  settings.behavior.mode_state = mode_state;
  // The "nested" directory does not exist yet, so the first save has to create it.
  const auto path = dir_ / "nested" / "config.json";
  ::testing::internal::CaptureStdout();
  auto controller = startup_config_check(path, settings, ClickPlatform::system());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed,
            "[ClickController] ===== 启动时配置检查 =====\n"
            "[ClickController] static_lock_target: WindowRelative { rel_x: 12, rel_y: 30, window: WindowGuardSpec { "
            "hwnd: None, pid: None, exe: \"notepad.exe\", class: None, title: None, cache_hwnd: None, cache_pid: "
            "Some(77) } }\n"
            "[ClickController] 窗口信息: exe='notepad.exe'\n"
            "[ClickController] 缓存信息: cache_hwnd=None, cache_pid=Some(77)\n"
            "[ClickController] ⚠️ 没有缓存，将进行全量查找\n"
            "[ClickController] =========================\n");
  EXPECT_EQ(config::load(path), settings) << "the first save writes the document in use";
  EXPECT_EQ(controller->config_snapshot(), settings);

  // Without a static-lock target the report keeps its frame and the target line but leaves out the
  // window and cache lines.
  EXPECT_EQ(startup_report(config::default_app_config()),
            "[ClickController] ===== 启动时配置检查 =====\n"
            "[ClickController] static_lock_target: None\n"
            "[ClickController] =========================\n");
  // Now the window handle is cached too, which turns the report's last finding from "no cache"
  // into "cache found".
  selector.cache_hwnd = 5;
  // A screen point can carry a window selector as well, and its cache is reported as it is for a
  // window-relative target.
  mode_state.static_lock = config::ModeStateStaticLock{.target = config::TargetSpec{config::ScreenPoint{1, 2, selector}}};
  settings.behavior.mode_state = mode_state;
  EXPECT_NE(startup_report(settings).find("[ClickController] ✅ 发现缓存，将优先使用\n"), std::string::npos);
}

TEST_F(ClickControllerTest, AFailedFirstSaveIsPrintedAndTheControllerStillMade) {
  // A plain file takes the place of the config directory, so the first save cannot create it.
  std::ofstream(dir_ / "file") << "x";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The report is still printed to standard output; it is captured and dropped because only the
  // error text matters here.
  auto controller = startup_config_check(dir_ / "file" / "config.json", config::default_app_config());
  ::testing::internal::GetCapturedStdout();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(controller, nullptr);
  // Only the beginning is compared; the message is shown in full if the check fails, as its end
  // depends on the file system.
  EXPECT_EQ(errors.rfind("保存初始配置失败: failed to create config dir: ", 0), 0u) << errors;
}

}  // namespace
}  // namespace velto::click_controller
