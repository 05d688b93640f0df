#include "hotkey_actions/actions.h"

#include <exception>
#include <iostream>

#include <nlohmann/json.hpp>

#include "click_controller/click_commands.h"
#include "click_controller/click_controller.h"
#include "click_controller/recorder_activity.h"
#include "framework/exception_text.h"
#include "framework/window_result.h"
#include "hotkey/capture_mode.h"

namespace velto::hotkey_actions {
namespace {

constexpr std::string_view kLogPrefix = "[hotkey]";

// Two start/stop triggers never send at the same time.
std::mutex& start_stop_mutex() {
  static std::mutex mutex;
  return mutex;
}

void emit_or_report(framework::App& app, std::string_view event, const std::string& payload, std::string_view failure) {
  if (auto sent = app.emit(event, payload); !sent) std::cerr << failure << sent.error() << "\n";
}

void toggle_main_window(framework::App& app) {
  if (auto recorder = app.state<click_controller::RecorderActivity>(); recorder && recorder->is_busy()) return;
  auto window = find_main_window(app);
  auto controls = app.state<WindowVisibility>();
  if (!window || !controls) return;
  // Each step is taken whatever the one before gave: a half-shown window is still better shown, and
  // one whose visibility cannot be read is taken for hidden.
  auto visible = controls->is_visible(*window);
  framework::report_window_failure(kLogPrefix, "is_visible", visible);
  if (visible.value_or(false)) {
    framework::report_window_failure(kLogPrefix, "set_skip_taskbar", controls->set_skip_taskbar(*window, true));
    framework::report_window_failure(kLogPrefix, "hide", controls->hide(*window));
  } else {
    framework::report_window_failure(kLogPrefix, "set_skip_taskbar", controls->set_skip_taskbar(*window, false));
    framework::report_window_failure(kLogPrefix, "unminimize", controls->unminimize(*window));
    framework::report_window_failure(kLogPrefix, "show", controls->show(*window));
    framework::report_window_failure(kLogPrefix, "set_focus", controls->set_focus(*window));
  }
}

}  // namespace

std::string_view action_label(HotkeyAction action) {
  switch (action) {
    case HotkeyAction::StartStop: return "start/stop";
    case HotkeyAction::PanicStop: return "panic";
    case HotkeyAction::RecordNew: return "record";
    case HotkeyAction::ToggleWindow: return "toggle window";
  }
  return "";
}

const std::string& hotkey_text(const HotkeyConfig& hotkeys, HotkeyAction action) {
  switch (action) {
    case HotkeyAction::StartStop: return hotkeys.start_stop;
    case HotkeyAction::PanicStop: return hotkeys.panic_stop;
    case HotkeyAction::RecordNew: return hotkeys.record_new;
    case HotkeyAction::ToggleWindow: break;
  }
  return hotkeys.toggle_window;
}

std::string apply_payload(bool needs_apply) {
  nlohmann::ordered_json payload;
  payload["needs_apply"] = needs_apply;
  payload["target_window"] = kMainWindowLabel;
  return payload.dump();
}

std::string capture_payload(std::string_view hotkey) {
  nlohmann::ordered_json payload;
  payload["hotkey"] = hotkey;
  return payload.dump();
}

void PanicBrakes::add(std::function<void()> brake) {
  std::lock_guard lock(mutex_);
  brakes_.push_back(std::move(brake));
}

void PanicBrakes::pull_all() const {
  std::vector<std::function<void()>> brakes;
  {
    std::lock_guard lock(mutex_);
    brakes = brakes_;
  }
  for (const auto& brake : brakes) {
    try {
      brake();
    } catch (...) {
      std::cerr << "[hotkey] a panic brake failed: " << framework::exception_text(std::current_exception()) << "\n";
    }
  }
}

void panic_stop(framework::App& app, std::string_view hotkey) {
  if (auto controller = app.state<click_controller::ClickController>()) click_controller::panic_stop(*controller);
  if (auto brakes = app.state<PanicBrakes>()) brakes->pull_all();
  std::cout << "Panic hotkey triggered (" << hotkey << "), requested immediate stop" << std::endl;
}

std::shared_ptr<framework::Window> find_main_window(framework::App& app) { return app.window(kMainWindowLabel); }

void emit_capture_input(framework::App& app, std::string_view hotkey) {
  constexpr std::string_view kFailure = "Hotkey capture emit failed: ";
  const std::string payload = capture_payload(hotkey);
  // Sent twice while the main window exists, once addressed to it and once to the application, as
  // the pages expect; each send reaches every page.
  if (find_main_window(app)) emit_or_report(app, kCaptureInputEvent, payload, kFailure);
  emit_or_report(app, kCaptureInputEvent, payload, kFailure);
}

void run_action(framework::App& app, HotkeyAction action, std::string_view hotkey) {
  if (hotkey::HOTKEY_CAPTURE_MODE.load()) {
    emit_capture_input(app, hotkey);
    if (action == HotkeyAction::PanicStop) panic_stop(app, hotkey);
    return;
  }
  switch (action) {
    case HotkeyAction::StartStop: {
      std::lock_guard lock(start_stop_mutex());
      const std::string failure = "Hotkey trigger (" + std::string(hotkey) + ") failed to emit: ";
      emit_or_report(app, kApplyAndToggleEvent, apply_payload(true), failure);
      break;
    }
    case HotkeyAction::RecordNew:
      emit_or_report(app, kRecordNewEvent, apply_payload(false), "Hotkey trigger (record new) failed to emit: ");
      break;
    case HotkeyAction::ToggleWindow: toggle_main_window(app); break;
    case HotkeyAction::PanicStop: panic_stop(app, hotkey); break;
  }
}

ShortcutHandler shortcut_handler(framework::App& app, HotkeyAction action, std::string hotkey,
                                 std::shared_ptr<std::atomic<bool>> pressed) {
  return [&app, action, hotkey = std::move(hotkey), pressed = std::move(pressed)](ShortcutState state) {
    // The flag is kept here, in the order the grabs deliver, so that a release can never overtake
    // its press on the pool; only the action itself goes to the pool, on the lane of its own that
    // no network or file work can fill: the panic and the start/stop key act at once.
    if (state == ShortcutState::Released) {
      pressed->exchange(false);
      return;
    }
    if (pressed->exchange(true)) return;
    app.jobs().spawn_blocking([&app, action, hotkey] { run_action(app, action, hotkey); }, framework::Lane::prompt);
  };
}

}  // namespace velto::hotkey_actions
