/*
 * Keeps the time of the latest pointer motion that was not injected. A query passes through
 * ensure, which creates the hook start once under the mutex and then waits for it outside; the
 * hook's callback stores the clock value of each such motion in an atomic, and the query reads
 * that value back. The process-wide monitor is a function-local static, so concurrent first uses
 * still construct one.
 */
#include "hotkey_actions/mouse_move_monitor.h"

#include <time.h>

#include <iostream>

namespace velto::hotkey_actions {

std::uint64_t system_tick_ms() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  // Whole milliseconds, the rest cut off: 12 s and 345,678,901 ns give 12,345.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
}

MouseMoveMonitor::MouseMoveMonitor(std::shared_ptr<platform::Hooks> hooks, std::function<std::uint64_t()> clock)
    : hooks_(std::move(hooks)), clock_(std::move(clock)) {}

// The start (its thread, and the hook it brings) ends with start_, before the callbacks' owner.
MouseMoveMonitor::~MouseMoveMonitor() = default;

bool MouseMoveMonitor::ensure(std::chrono::milliseconds wait) {
  platform::HookStart<platform::HookThread>* start = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!start_) {
      start_ = std::make_unique<platform::HookStart<platform::HookThread>>([this] { return install(); },
                                                                           "no mouse hook");
    }
    start = start_.get();  // lives as long as the monitor
  }
  // Waiting with the mutex free lets a second caller, perhaps with a shorter wait, reach the same
  // start instead of queuing behind the first.
  start->wait_for(wait);
  return start->running();
}

platform::HookStart<platform::HookThread>::Result MouseMoveMonitor::install() {
  platform::HookCallbacks callbacks;
  // Never swallows, changes nothing: the observing hook only watches.
  callbacks.mouse = [this](const platform::MouseHookEvent& event) {
    if (event.message == platform::kWmMouseMove && (event.flags & platform::kLlmhfInjected) == 0) {
      // Relaxed order is enough because the tick stands alone: no other data is read on the
      // strength of it.
      last_move_.store(clock_(), std::memory_order_relaxed);
    }
  };
  auto hook = hooks_->start_hooks(std::move(callbacks));
  if (!hook) std::cerr << "[hotkey] mouse-move monitor: " << hook.error() << "\n";
  return hook;
}

MouseMoveMonitor& process_mouse_move_monitor() {
  static MouseMoveMonitor monitor(platform::default_hooks());
  return monitor;
}

const json_record::Schema<MouseMoveTick>& describe(json_record::Tag<MouseMoveTick>) {
  static const auto schema = json_record::Schema<MouseMoveTick>("MouseMoveTick").required("tick", &MouseMoveTick::tick);
  return schema;
}

const json_record::EnumNames& describe(json_record::Tag<MouseMoveErrorCode>) {
  static const json_record::EnumNames names = {"unsupported", "unavailable"};
  return names;
}

std::expected<MouseMoveTick, MouseMoveErrorCode> get_mouse_move_tick(MouseMoveMonitor& monitor) {
  if (!monitor.ensure()) return std::unexpected(MouseMoveErrorCode::unavailable);
  return MouseMoveTick{monitor.last_move_tick()};
}

}  // namespace velto::hotkey_actions
