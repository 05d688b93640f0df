/*
 * Keeps the time of the last mouse movement that was not flagged as injected, through a hook
 * installed on first use. ensure() starts one thread for install() and waits for its outcome, the
 * hook callback stores the tick, and get_mouse_move_tick() reads it once the hook runs. The mutex
 * guards state_, hook_ and closing_; the tick is stored atomically, so the callback takes no lock.
 */
#include "hotkey/actions/mouse_move_monitor.h"

#include <time.h>

#include <iostream>

namespace velto::hotkey {

std::uint64_t system_tick_ms() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  // Whole milliseconds, rounded down: 12 s and 345,678,901 ns give 12345.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
}

MouseMoveMonitor::MouseMoveMonitor(std::shared_ptr<platform::Hooks> hooks, std::function<std::uint64_t()> clock)
    : hooks_(std::move(hooks)), clock_(std::move(clock)) {}

MouseMoveMonitor::~MouseMoveMonitor() {
  std::unique_ptr<platform::HookThread> hook;
  {
    // closing_ covers an install() still under way, which then stops its new hook itself. Stopping
    // and joining happen outside the lock, since install() needs the mutex to finish.
    std::lock_guard lock(mutex_);
    closing_ = true;
    hook = std::move(hook_);
  }
  if (hook) hook->stop();
  if (starter_.joinable()) starter_.join();
}

bool MouseMoveMonitor::ensure(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (state_ == State::not_started) {
    state_ = State::starting;
    starter_ = std::jthread([this] { install(); });
  }
  // On a timeout this answers false though the install goes on, so a later call may answer true; a
  // failed install is not tried again.
  changed_.wait_for(lock, wait, [this] { return state_ != State::starting; });
  return state_ == State::running;
}

void MouseMoveMonitor::install() {
  platform::HookCallbacks callbacks;
  // Never swallows, changes nothing: the observing hook only watches.
  callbacks.mouse = [this](const platform::MouseHookEvent& event) {
    if (event.message == platform::kWmMouseMove && (event.flags & platform::kLlmhfInjected) == 0) {
      last_move_.store(clock_(), std::memory_order_relaxed);
    }
  };
  auto hook = hooks_->start_hooks(std::move(callbacks));
  std::unique_ptr<platform::HookThread> unwanted;
  {
    std::lock_guard lock(mutex_);
    if (!hook) {
      std::cerr << "[hotkey] mouse-move monitor: " << hook.error() << "\n";
      state_ = State::failed;
    } else if (closing_) {
      unwanted = std::move(*hook);
    } else {
      hook_ = std::move(*hook);
      state_ = State::running;
    }
  }
  changed_.notify_all();
  if (unwanted) unwanted->stop();
}

MouseMoveMonitor& process_mouse_move_monitor() {
  static MouseMoveMonitor monitor(platform::default_hooks());
  return monitor;
}

const record::Schema<MouseMoveTick>& describe(record::Tag<MouseMoveTick>) {
  static const auto schema = record::Schema<MouseMoveTick>("MouseMoveTick").required("tick", &MouseMoveTick::tick);
  return schema;
}

const record::EnumNames& describe(record::Tag<MouseMoveErrorCode>) {
  static const record::EnumNames names = {"unsupported", "unavailable"};
  return names;
}

std::expected<MouseMoveTick, MouseMoveErrorCode> get_mouse_move_tick(MouseMoveMonitor& monitor) {
  if (!monitor.ensure()) return std::unexpected(MouseMoveErrorCode::unavailable);
  return MouseMoveTick{monitor.last_move_tick()};
}

}  // namespace velto::hotkey
