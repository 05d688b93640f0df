#include "main/hotkey_capture.h"

#include "hotkey/capture_mode.h"

namespace velto::main {

std::shared_ptr<HotkeyCaptureSwitch> HotkeyCaptureSwitch::create(framework::TimerSource& timers,
                                                                 std::chrono::steady_clock::duration limit) {
  return std::shared_ptr<HotkeyCaptureSwitch>(new HotkeyCaptureSwitch(timers, limit));
}

void HotkeyCaptureSwitch::switch_off_locked() {
  ++generation_;
  timer_.cancel();
  hotkey::HOTKEY_CAPTURE_MODE.store(false, std::memory_order_seq_cst);
}

void HotkeyCaptureSwitch::set(bool enabled) {
  std::lock_guard lock(mutex_);
  if (!enabled) {
    switch_off_locked();
    return;
  }
  const std::uint64_t generation = ++generation_;
  timer_.cancel();
  hotkey::HOTKEY_CAPTURE_MODE.store(true, std::memory_order_seq_cst);
  // A timer that already fired for an older switching-on finds a newer generation and does nothing.
  timer_ = timers_.call_after(limit_, [weak = weak_from_this(), generation] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mutex_);
    if (self->generation_ == generation) self->switch_off_locked();
  });
}

void HotkeyCaptureSwitch::page_loaded() {
  std::lock_guard lock(mutex_);
  switch_off_locked();
}

void set_hotkey_capture_mode(framework::App& app, bool enabled) {
  auto capture = app.state<HotkeyCaptureSwitch>();
  if (!capture) {
    capture = HotkeyCaptureSwitch::create(app.jobs());
    if (!app.manage(capture)) capture = app.state<HotkeyCaptureSwitch>();
  }
  capture->set(enabled);
}

void on_page_loaded(framework::App& app) {
  if (auto capture = app.state<HotkeyCaptureSwitch>()) {
    capture->page_loaded();
  } else {
    hotkey::HOTKEY_CAPTURE_MODE.store(false, std::memory_order_seq_cst);
  }
}

}  // namespace velto::main
