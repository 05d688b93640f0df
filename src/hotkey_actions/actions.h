// What a fired hotkey does: start/stop and record-new tell the pages, panic stop stops everything
// that injects input, toggle-window shows or hides the main window; while the hotkey editor captures
// a new hotkey, the hotkey's text goes to the pages instead. Keyboard hotkeys arrive through
// shortcut_handler, mouse-button hotkeys through handle_mouse_event (mouse_hotkeys.h); both end in
// run_action, which may block and therefore never runs on the event-loop thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "hotkey/hotkey_config.h"
#include "hotkey_actions/global_shortcuts.h"

namespace velto::hotkey_actions {

using hotkey::HotkeyConfig;

// In the order of the HotkeyConfig fields and of the mouse-binding slots.
enum class HotkeyAction : std::uint8_t { StartStop = 0, PanicStop = 1, RecordNew = 2, ToggleWindow = 3 };
inline constexpr std::array<HotkeyAction, 4> kHotkeyActions = {HotkeyAction::StartStop, HotkeyAction::PanicStop,
                                                                HotkeyAction::RecordNew, HotkeyAction::ToggleWindow};
// "start/stop", "panic", "record", "toggle window".
std::string_view action_label(HotkeyAction action);
// The action's text in `hotkeys`.
const std::string& hotkey_text(const HotkeyConfig& hotkeys, HotkeyAction action);

inline constexpr std::string_view kMainWindowLabel = "new";
inline constexpr std::string_view kApplyAndToggleEvent = "hotkey-apply-and-toggle";
inline constexpr std::string_view kRecordNewEvent = "hotkey-record-new";
inline constexpr std::string_view kCaptureInputEvent = "hotkey-capture-input";

// {"needs_apply": ..., "target_window": "new"}
std::string apply_payload(bool needs_apply);
// {"hotkey": text}
std::string capture_payload(std::string_view hotkey);

// The window operations show/hide needs. The desktop shell manages one that works on its native
// windows; without one, toggle-window leaves the window alone. Each call may fail with a text.
class WindowVisibility {
 public:
  virtual ~WindowVisibility() = default;
  virtual std::expected<bool, std::string> is_visible(framework::Window& window) = 0;
  virtual std::expected<void, std::string> set_skip_taskbar(framework::Window& window, bool skip) = 0;
  virtual std::expected<void, std::string> unminimize(framework::Window& window) = 0;
  virtual std::expected<void, std::string> show(framework::Window& window) = 0;
  virtual std::expected<void, std::string> hide(framework::Window& window) = 0;
  virtual std::expected<void, std::string> set_focus(framework::Window& window) = 0;
};

// What else injects input besides the click loop (a find-and-click run, a recording or its replay)
// adds its stop here at setup, each stopping with its own reason; the panic stop pulls them all.
class PanicBrakes {
 public:
  void add(std::function<void()> brake);
  // Runs every brake in the order added; one that throws does not keep the others from running.
  void pull_all() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::function<void()>> brakes_;
};

// The one panic entry point: stops the click loop with PanicTriggered (logging panic_triggered, or
// panic_triggered_idle, and sending "status-changed" with the status and reason afterwards), then
// pulls the PanicBrakes managed on `app`, then prints "Panic hotkey triggered (" + hotkey + "),
// requested immediate stop".
void panic_stop(framework::App& app, std::string_view hotkey);

// The main window "new", or nullptr.
std::shared_ptr<framework::Window> find_main_window(framework::App& app);

// Sends "hotkey-capture-input" {"hotkey": text} through the main window when it exists and through
// the application in every case; a failure prints "Hotkey capture emit failed: " + its text.
void emit_capture_input(framework::App& app, std::string_view hotkey);

// Runs `action` for the hotkey `hotkey` that fired. In capture mode the text is reported instead;
// the panic hotkey then still stops everything, since it is the user's emergency brake.
void run_action(framework::App& app, HotkeyAction action, std::string_view hotkey);

// The handler registered for one keyboard hotkey. It acts on a press once: repeated presses of a
// held key are ignored until a release clears `pressed`. The action runs on the job runtime's
// blocking pool; the handler itself returns at once.
ShortcutHandler shortcut_handler(framework::App& app, HotkeyAction action, std::string hotkey,
                                 std::shared_ptr<std::atomic<bool>> pressed);

}  // namespace velto::hotkey_actions
