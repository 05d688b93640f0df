// The body of the thread "click-loop": one pass per click on a schedule of deadlines, each pass
// waiting for its deadline (a stop cuts the wait short), checking the target window, working out
// the point, clicking through the adapter and announcing the click ("click_fx"); a loop that
// announced clicks says at its end that there are no more ("click_fx_end"). The loop never
// stops its run itself, because stopping joins this thread: it reports why it ended to the run's
// supervisor (click_controller.cc), which does the stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "click_controller/click_adapter.h"
#include "click_controller/click_target.h"
#include "click_controller/schedule.h"
#include "click_controller/stop_reason.h"
#include "config/strategy.h"
#include "window_guard/window_selector.h"
#include "framework/event_emitter.h"
#include "platform/input.h"
#include "platform/windows.h"
#include "window_guard/window_guard.h"

namespace velto::click_controller {

inline constexpr std::string_view kClickFxEvent = "click_fx";
// Sent once after a run's last "click_fx", by a run that sent one; its payload is {}.
inline constexpr std::string_view kClickFxEndEvent = "click_fx_end";

// How a loop ended by itself: a window check or the maximum duration asks for a stop with a
// reason; a failed click leaves the run with status Error.
struct LoopEnd {
  enum class Kind : std::uint8_t { StopRequested, ClickFailed };
  Kind kind = Kind::StopRequested;
  StopReason reason = StopReason::DurationExceeded;  // for StopRequested
};

// What the loop thread shares with the controller and the run's supervisor.
class RunSignals {
 public:
  std::atomic<bool> stop{false};
  std::atomic<ClickStatus> status{ClickStatus::Idle};

  // The wake channel: once woken it stays woken, which also stands for the lost sender.
  void wake();
  bool woken();
  // Waits until `deadline` for a wake; true when woken.
  bool wait_for_wake_until(Clock::time_point deadline);

  // The loop's report of its own end; the first report counts.
  void report_end(LoopEnd end);
  // Waits until the loop reported its end, `deadline` passed or `cancel` was requested; gives the
  // report, or nothing on the deadline or a cancel.
  std::optional<LoopEnd> wait_for_end(std::stop_token cancel, std::optional<Clock::time_point> deadline);

 private:
  std::mutex mutex_;
  std::condition_variable wake_cv_;
  bool woken_ = false;
  std::condition_variable_any end_cv_;
  std::optional<LoopEnd> end_;
};

// Everything one run's loop works from; the thread owns it.
struct LoopPlan {
  std::uint64_t run_id = 0;
  TargetKind kind = TargetKind::None;
  platform::Point fixed_point;  // None: the cursor at start; ScreenPoint: the physical point
  std::int32_t rel_x = 0, rel_y = 0;
  std::optional<window_guard::WindowGuardSpec> target_selector;  // WindowRelative
  std::optional<window_guard::WindowGuardSpec> run_selector;     // the window checked before each click
  config::ClickStrategy strategy;
  config::ClickButtonPref button = config::ClickButtonPref::left;
  std::optional<std::uint64_t> max_duration_ms;
  std::shared_ptr<RunSignals> signals;
  std::shared_ptr<framework::EventEmitter> events;  // none: no "click_fx" and no "click_fx_end"
  std::shared_ptr<const ClickAdapter> adapter;
  std::shared_ptr<platform::Windows> windows;
  std::shared_ptr<platform::Input> input;
};

// What one pass's checks give: the point to click, or why the run must end (the window guard's text
// for the log, the stop reason, and the selector the log record names).
struct PassCheck {
  std::optional<platform::Point> point;
  std::string_view error_text = {};
  StopReason reason = StopReason::WindowClosed;
  const window_guard::WindowGuardSpec* selector = nullptr;
};

// The checks of one pass, in their order: the run's window is found and in front, then the point
// (the live cursor, the fixed point, or the window point, which must lie inside the window). Every
// question about windows goes to `windows`.
PassCheck check_pass(const LoopPlan& plan, platform::Windows& windows);

// The thread body. Names its thread "click-loop".
void click_loop(LoopPlan plan);

// Whether the calling thread is a click loop (its event listeners run there).
bool on_click_loop_thread();

// True when `deadline` was reached without a stop; false as soon as the stop flag is set or the
// wake channel fires. Sleeps the whole way in one wait, with the calling thread's timer slack made
// small, so that it returns within microseconds of the deadline.
bool wait_for_stop_or_deadline(RunSignals& signals, Clock::time_point deadline);

// The whole window rectangle of the selector's window (frame included) in its client coordinates;
// WindowNotFound when the window cannot be found or measured.
std::expected<platform::Rect, window_guard::WindowGuardError> window_client_rect(platform::Windows& windows,
                                                                                 const window_guard::WindowGuardSpec& selector);

// The payload of "click_fx": {"x","y","ts"} with ts in ms since 1970 (0 before it).
std::string click_fx_payload(platform::Point point, std::uint64_t unix_ms);

// The window guard's texts for its error kinds, as the log and the start's errors carry them.
std::string_view window_guard_error_text(window_guard::WindowGuardError error);
inline constexpr std::string_view kOutsideWindowText = "window guard: target outside window bounds";

// The selector as compact JSON for the log.
std::string selector_json(const window_guard::WindowGuardSpec& selector);

}  // namespace velto::click_controller
