// When the mouse was last moved by hand: a hook that watches every pointer motion and keeps the
// time of the latest one that no program synthesised. The pages ask for it with
// `get_mouse_move_tick`, whose first call starts the monitor.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/hook_start.h"
#include "platform/hooks.h"
#include "json_record/record.h"

namespace velto::hotkey_actions {

inline constexpr std::chrono::milliseconds kMouseMoveMonitorStartWait{500};

// Milliseconds since the system started (suspended time included), the clock of the tick.
std::uint64_t system_tick_ms();

class MouseMoveMonitor {
 public:
  // `clock` gives the tick of a motion; tests hand in their own to know the values exactly.
  explicit MouseMoveMonitor(std::shared_ptr<platform::Hooks> hooks,
                            std::function<std::uint64_t()> clock = system_tick_ms);
  // Removes the hook.
  ~MouseMoveMonitor();
  MouseMoveMonitor(const MouseMoveMonitor&) = delete;
  MouseMoveMonitor& operator=(const MouseMoveMonitor&) = delete;

  // Whether the monitor runs. The first call starts it and waits up to `wait` for the hook; no lock
  // is held while waiting. A hook that comes up after the wait is used from then on; one that
  // cannot be installed is never tried again. Never starts a second hook.
  bool ensure(std::chrono::milliseconds wait = kMouseMoveMonitorStartWait);
  // The tick of the latest motion by hand since the monitor started; 0 before the first.
  std::uint64_t last_move_tick() const { return last_move_.load(std::memory_order_relaxed); }

 private:
  platform::HookStart<platform::HookThread>::Result install();

  const std::shared_ptr<platform::Hooks> hooks_;
  const std::function<std::uint64_t()> clock_;
  std::atomic<std::uint64_t> last_move_{0};
  std::mutex mutex_;  // guards the creation of start_
  std::unique_ptr<platform::HookStart<platform::HookThread>> start_;
};

// The monitor of the process (on the X server of $DISPLAY), created on first use.
MouseMoveMonitor& process_mouse_move_monitor();

// {"tick": milliseconds}
struct MouseMoveTick {
  std::uint64_t tick = 0;
  bool operator==(const MouseMoveTick&) const = default;
};
const json_record::Schema<MouseMoveTick>& describe(json_record::Tag<MouseMoveTick>);

enum class MouseMoveErrorCode { unsupported, unavailable };
const json_record::EnumNames& describe(json_record::Tag<MouseMoveErrorCode>);

// Body of `get_mouse_move_tick`: the tick once the monitor runs, "unavailable" otherwise.
std::expected<MouseMoveTick, MouseMoveErrorCode> get_mouse_move_tick(MouseMoveMonitor& monitor);

}  // namespace velto::hotkey_actions
