// The switch behind `set_hotkey_capture_mode`. While capture mode is on, the mouse hotkeys swallow
// the user's mouse buttons for the settings page, so the mode must never outlive the page that asked
// for it: it switches itself off a minute after it was last switched on (entering one hotkey takes
// seconds, and the pages never renew it) and whenever a page of ours loads (a reloaded or crashed
// page cannot switch it off itself). Every switch is handed on (`changed`) so that the mouse hook
// takes every press only while the mode is on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "framework/app.h"
#include "framework/job_runtime.h"

namespace velto::main {

inline constexpr std::chrono::seconds kHotkeyCaptureLimit{60};

class HotkeyCaptureSwitch : public std::enable_shared_from_this<HotkeyCaptureSwitch> {
 public:
  // `timers` runs the switch-off timer and must outlive the switch's timers (the App's job runtime
  // does). `changed` runs after each change of the flag, on the thread that made it, with no lock of
  // the switch held.
  static std::shared_ptr<HotkeyCaptureSwitch> create(framework::TimerSource& timers,
                                                     std::chrono::steady_clock::duration limit = kHotkeyCaptureLimit,
                                                     std::function<void()> changed = {});

  // Stores `enabled` into HOTKEY_CAPTURE_MODE; switching on (again) starts the limit afresh.
  void set(bool enabled);
  // A page of ours loaded: capture mode off.
  void page_loaded();

 private:
  HotkeyCaptureSwitch(framework::TimerSource& timers, std::chrono::steady_clock::duration limit,
                      std::function<void()> changed)
      : timers_(timers), limit_(limit), changed_(std::move(changed)) {}
  // Whether the mode was on.
  bool switch_off_locked();
  void hand_on(bool flipped) const {
    if (flipped && changed_) changed_();
  }

  framework::TimerSource& timers_;
  const std::chrono::steady_clock::duration limit_;
  const std::function<void()> changed_;
  std::mutex mutex_;
  std::uint64_t generation_ = 0;  // which switching-on the pending timer belongs to
  framework::Timer timer_;
};

// The switch for `app`: its changes reach the mouse hook of the app's hotkey registry.
std::shared_ptr<HotkeyCaptureSwitch> capture_switch_for(framework::App& app);

// `set_hotkey_capture_mode`, through the switch managed on `app` (install_command_table adds it).
void set_hotkey_capture_mode(framework::App& app, bool enabled);

// For the shell: call whenever a page of ours has loaded, in any window.
void on_page_loaded(framework::App& app);

}  // namespace velto::main
