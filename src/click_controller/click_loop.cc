#include "click_controller/click_loop.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <chrono>
#include <random>
#include <thread>

#include "framework/event_emitter.h"
#include "logger/log_events.h"
#include "platform/input_lock.h"
#include "platform/window_snapshot.h"
#include "json_record/record.h"

namespace velto::click_controller {
namespace {

using namespace std::chrono_literals;
using window_guard::WindowGuardError;

// How late the kernel may end a timed sleep of this thread so as to batch it with other wake-ups.
// The default (50 us) is already fine for a click schedule; 1 us keeps the wait's lateness down to
// the wake-up itself, which costs nothing since the thread wakes once an interval.
constexpr unsigned long kTimerSlackNs = 1000;

thread_local bool is_click_loop = false;
thread_local bool has_fine_timer_slack = false;

// Per thread, hence set where the thread waits: the loop and anyone timing the wait alike.
void use_fine_timer_slack() {
  if (has_fine_timer_slack) return;
  has_fine_timer_slack = true;
  // A refusal leaves the default slack, which only makes the wait a few tens of microseconds later.
  (void)prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
}

std::uint64_t unix_ms_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace

void RunSignals::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_cv_.notify_all();
}

bool RunSignals::woken() {
  std::lock_guard lock(mutex_);
  return woken_;
}

bool RunSignals::wait_for_wake_until(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return wake_cv_.wait_until(lock, deadline, [this] { return woken_; });
}

void RunSignals::report_end(LoopEnd end) {
  {
    std::lock_guard lock(mutex_);
    if (end_) return;
    end_ = end;
  }
  end_cv_.notify_all();
}

std::optional<LoopEnd> RunSignals::wait_for_end(std::stop_token cancel, std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  const auto reported = [this] { return end_.has_value(); };
  if (deadline) {
    end_cv_.wait_until(lock, cancel, *deadline, reported);
  } else {
    end_cv_.wait(lock, cancel, reported);
  }
  if (cancel.stop_requested()) return std::nullopt;
  return end_;
}

bool wait_for_stop_or_deadline(RunSignals& signals, Clock::time_point deadline) {
  use_fine_timer_slack();
  if (signals.stop.load()) return false;
  // One sleep to the deadline: a stop sets the flag and then wakes the signals, so no shorter slice
  // is needed to notice it.
  if (signals.wait_for_wake_until(deadline)) return false;
  return !signals.stop.load();
}

std::expected<platform::Rect, WindowGuardError> window_client_rect(platform::Windows& windows,
                                                                   const window_guard::WindowGuardSpec& selector) {
  const auto not_found = std::unexpected(WindowGuardError::WindowNotFound);
  auto window = window_guard::find_target_window(windows, selector);
  if (!window) return not_found;
  const auto origin = windows.client_to_screen(*window, {0, 0});
  if (!origin) return not_found;
  window = window_guard::find_target_window(windows, selector);
  if (!window) return not_found;
  const auto outer = windows.window_rect(*window);
  if (!outer) return not_found;
  return platform::Rect{outer->left - origin->x, outer->top - origin->y, outer->right - origin->x,
                        outer->bottom - origin->y};
}

std::string click_fx_payload(platform::Point point, std::uint64_t unix_ms) {
  nlohmann::ordered_json payload;
  payload["x"] = point.x;
  payload["y"] = point.y;
  payload["ts"] = unix_ms;
  return payload.dump();
}

std::string_view window_guard_error_text(WindowGuardError error) {
  switch (error) {
    case WindowGuardError::WindowNotFound: return "window guard: target window not found";
    case WindowGuardError::NotForeground: return "window guard: target window not foreground";
    case WindowGuardError::ActivateFailed: return "window guard: failed to activate window";
    case WindowGuardError::Unsupported: return "window guard: unsupported on this platform";
  }
  return "window guard: unsupported on this platform";
}

// The record writer never refuses a value (it writes a text's bytes as they are), so there is no
// "cannot be written" case to stand in for.
std::string selector_json(const window_guard::WindowGuardSpec& selector) { return json_record::to_text(selector); }

namespace {

PassCheck window_relative_point(const LoopPlan& plan, platform::Windows& windows) {
  const auto& selector = *plan.target_selector;
  const PassCheck gone{std::nullopt, window_guard_error_text(WindowGuardError::WindowNotFound),
                       StopReason::WindowClosed, &selector};
  auto rect = window_client_rect(windows, selector);
  if (!rect) return gone;
  if (!rect->contains({plan.rel_x, plan.rel_y})) {
    return {std::nullopt, kOutsideWindowText, StopReason::WindowTargetOutOfBounds, &selector};
  }
  const auto window = window_guard::find_target_window(windows, selector);
  if (!window) return gone;
  const auto point = windows.client_to_screen(*window, {plan.rel_x, plan.rel_y});
  if (!point) return gone;
  return {*point};
}

}  // namespace

PassCheck check_pass(const LoopPlan& plan, platform::Windows& windows) {
  if (plan.run_selector) {
    const auto window = window_guard::find_target_window(windows, *plan.run_selector);
    if (!window) {
      return {std::nullopt, window_guard_error_text(WindowGuardError::WindowNotFound), StopReason::WindowClosed,
              &*plan.run_selector};
    }
    if (*window != windows.foreground_window()) {
      return {std::nullopt, window_guard_error_text(WindowGuardError::NotForeground),
              StopReason::WindowNotForeground, &*plan.run_selector};
    }
  }
  switch (plan.kind) {
    case TargetKind::None: return {plan.input->cursor_pos().value_or(plan.fixed_point)};
    case TargetKind::ScreenPoint: return {plan.fixed_point};
    case TargetKind::WindowRelative: return window_relative_point(plan, windows);
  }
  return {plan.fixed_point};
}

bool on_click_loop_thread() { return is_click_loop; }

void click_loop(LoopPlan plan) {
  pthread_setname_np(pthread_self(), "click-loop");
  is_click_loop = true;
  RunSignals& signals = *plan.signals;
  // A stop taken between a pass's last look at the flag and its press keeps the press from going out.
  const platform::InputStopScope stop_gate([&signals] { return signals.stop.load(); });
  const auto start = Clock::now();
  auto deadline = start;
  std::mt19937_64 random(std::random_device{}());
  // The window questions of the last pass: the next pass asks them again, so it reads their answers
  // together in one exchange with the X server instead of one round trip per question.
  std::vector<platform::WindowQuestion> foreseen;
  bool announced = false;

  const auto end_for_window = [&](std::string_view text, StopReason reason, const window_guard::WindowGuardSpec& selector) {
    logger::log_window_guard_error(text, plan.run_id, selector_json(selector));
    signals.report_end({LoopEnd::Kind::StopRequested, reason});
  };

  const auto over_time = [&] {
    if (!plan.max_duration_ms || whole_ms(Clock::now() - start) < *plan.max_duration_ms) return false;
    signals.report_end({LoopEnd::Kind::StopRequested, StopReason::DurationExceeded});
    return true;
  };

  while (!signals.stop.load()) {
    if (over_time()) break;
    const auto delay = saturating_ms(next_click_delay(plan.strategy, random));
    deadline = saturating_add(deadline, delay);
    // After a stall (a suspended machine, a click that hung) the missed clicks are dropped rather
    // than fired back to back: the pass clicks now and the schedule goes on from here.
    if (const auto now = Clock::now(); now > deadline && now - deadline > delay) deadline = now;
    if (!wait_for_stop_or_deadline(signals, deadline) || signals.stop.load()) break;
    // A click that falls due after the maximum duration is not made, however late the watchdog wakes.
    if (over_time()) break;

    // Every check of this pass looks at the windows as they are now; nothing is kept for the next.
    platform::WindowSnapshot windows(*plan.windows, foreseen);
    const auto pass = check_pass(plan, windows);
    foreseen = windows.asked();
    if (!pass.point) {
      end_for_window(pass.error_text, pass.reason, *pass.selector);
      break;
    }
    const platform::Point point = *pass.point;

    if (auto clicked = plan.adapter->click(point.x, point.y, plan.button); !clicked) {
      // The stop came while the pass was on its way to the press: that is the stop, not a failure.
      if (signals.stop.load()) break;
      logger::log_error("click_adapter", clicked.error().display(), plan.run_id, std::nullopt, std::nullopt, point.x,
                        point.y);
      signals.status.store(ClickStatus::Error);
      signals.report_end({LoopEnd::Kind::ClickFailed, {}});
      break;
    }
    if (plan.events) {
      framework::emit_or_let_go(*plan.events, kClickFxEvent, click_fx_payload(point, unix_ms_now()));
      announced = true;
    }
  }
  if (announced) framework::emit_or_let_go(*plan.events, kClickFxEndEvent, "{}");
  if (signals.status.load() != ClickStatus::Error) signals.status.store(ClickStatus::Stopped);
}

}  // namespace velto::click_controller
