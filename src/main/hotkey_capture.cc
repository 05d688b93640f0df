#include "main/hotkey_capture.h"

#include "hotkey/capture_mode.h"
#include "hotkey_actions/registration.h"

namespace velto::main {

std::shared_ptr<HotkeyCaptureSwitch> HotkeyCaptureSwitch::create(framework::TimerSource& timers,
                                                                 std::chrono::steady_clock::duration limit,
                                                                 std::function<void()> changed) {
  return std::shared_ptr<HotkeyCaptureSwitch>(new HotkeyCaptureSwitch(timers, limit, std::move(changed)));
}

bool HotkeyCaptureSwitch::switch_off_locked() {
  ++generation_;
  timer_.cancel();
  return hotkey::HOTKEY_CAPTURE_MODE.exchange(false, std::memory_order_seq_cst);
}

void HotkeyCaptureSwitch::set(bool enabled) {
  bool flipped = false;
  {
    std::lock_guard lock(mutex_);
    if (!enabled) {
      flipped = switch_off_locked();
    } else {
      const std::uint64_t generation = ++generation_;
      timer_.cancel();
      flipped = !hotkey::HOTKEY_CAPTURE_MODE.exchange(true, std::memory_order_seq_cst);
      // A timer that already fired for an older switching-on finds a newer generation and does nothing.
      timer_ = timers_.call_after(limit_, [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (!self) return;
        bool off = false;
        {
          std::lock_guard lock(self->mutex_);
          if (self->generation_ == generation) off = self->switch_off_locked();
        }
        self->hand_on(off);
      });
    }
  }
  // Outside the lock: the hook's change waits for the X server, and two switches in a row each hand
  // on the flag as it then stands, so the last one leaves the hook right.
  hand_on(flipped);
}

void HotkeyCaptureSwitch::page_loaded() {
  bool flipped = false;
  {
    std::lock_guard lock(mutex_);
    flipped = switch_off_locked();
  }
  hand_on(flipped);
}

std::shared_ptr<HotkeyCaptureSwitch> capture_switch_for(framework::App& app) {
  return HotkeyCaptureSwitch::create(app.jobs(), kHotkeyCaptureLimit,
                                     [&app] { hotkey_actions::capture_mode_changed(app); });
}

void set_hotkey_capture_mode(framework::App& app, bool enabled) {
  auto capture = app.state<HotkeyCaptureSwitch>();
  if (!capture) {
    capture = capture_switch_for(app);
    if (!app.manage(capture)) capture = app.state<HotkeyCaptureSwitch>();
  }
  capture->set(enabled);
}

void on_page_loaded(framework::App& app) {
  if (auto capture = app.state<HotkeyCaptureSwitch>()) {
    capture->page_loaded();
  } else if (hotkey::HOTKEY_CAPTURE_MODE.exchange(false, std::memory_order_seq_cst)) {
    hotkey_actions::capture_mode_changed(app);
  }
}

}  // namespace velto::main
