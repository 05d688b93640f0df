// The switch behind `set_hotkey_capture_mode`. While capture mode is on, the mouse hotkeys swallow
// the user's mouse buttons for the settings page, so the mode must never outlive the page that asked
// for it: it switches itself off a minute after it was last switched on (entering one hotkey takes
// seconds, and the pages never renew it) and whenever a page of ours loads (a reloaded or crashed
// page cannot switch it off itself).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "framework/app.h"
#include "framework/job_runtime.h"

namespace velto::main {

inline constexpr std::chrono::seconds kHotkeyCaptureLimit{60};

class HotkeyCaptureSwitch : public std::enable_shared_from_this<HotkeyCaptureSwitch> {
 public:
  // `timers` runs the switch-off timer and must outlive the switch's timers (the App's job runtime
  // does).
  static std::shared_ptr<HotkeyCaptureSwitch> create(framework::TimerSource& timers,
                                                     std::chrono::steady_clock::duration limit = kHotkeyCaptureLimit);

  // Stores `enabled` into HOTKEY_CAPTURE_MODE; switching on (again) starts the limit afresh.
  void set(bool enabled);
  // A page of ours loaded: capture mode off.
  void page_loaded();

 private:
  HotkeyCaptureSwitch(framework::TimerSource& timers, std::chrono::steady_clock::duration limit)
      : timers_(timers), limit_(limit) {}
  void switch_off_locked();

  framework::TimerSource& timers_;
  const std::chrono::steady_clock::duration limit_;
  std::mutex mutex_;
  std::uint64_t generation_ = 0;  // which switching-on the pending timer belongs to
  framework::Timer timer_;
};

// `set_hotkey_capture_mode`, through the switch managed on `app` (install_command_table adds it).
void set_hotkey_capture_mode(framework::App& app, bool enabled);

// For the shell: call whenever a page of ours has loaded, in any window.
void on_page_loaded(framework::App& app);

}  // namespace velto::main
