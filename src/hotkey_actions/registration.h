// Making the four configured hotkeys live: keyboard hotkeys through the global-shortcut service,
// mouse-button hotkeys through the mouse-binding table and the mouse hook. A hotkey that cannot be
// made live is a failure: sent to the pages as "hotkey-register-failed" and kept until they take it
// with `take_hotkey_register_failures`. A settings change re-registers the whole set and, when a
// changed hotkey fails, registers the previous set again and refuses the change.
//
// Everything lives in one managed state, HotkeyRegistry. Setup calls setup_hotkeys once; the
// program calls shutdown_hotkeys before its App goes away.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/hotkey_applier.h"
#include "framework/app.h"
#include "hotkey/hotkey_config.h"
#include "hotkey_actions/actions.h"
#include "hotkey_actions/global_shortcuts.h"
#include "hotkey_actions/mouse_hotkeys.h"
#include "hotkey_actions/mouse_listener.h"
#include "platform/hooks.h"
#include "json_record/record.h"

namespace velto::hotkey_actions {

inline constexpr std::string_view kRegisterFailedEvent = "hotkey-register-failed";
inline constexpr std::string_view kApplyFailed = "failed to apply hotkeys: ";
inline constexpr std::string_view kRollbackFailed = "failed to apply hotkeys and rollback failed: ";

// {"hotkey": the text as it stood in the set, "reason": why it is not live}
struct HotkeyRegisterFailure {
  std::string hotkey;
  std::string reason;
  bool operator==(const HotkeyRegisterFailure&) const = default;
};
const json_record::Schema<HotkeyRegisterFailure>& describe(json_record::Tag<HotkeyRegisterFailure>);

// A failure of one registration pass, with the action it concerns (not shown to the pages).
struct PassFailure {
  HotkeyAction action;
  HotkeyRegisterFailure failure;
};

// The managed state: the shortcut service, the mouse-binding table, the mouse hook and the failure
// store, each with its own lock.
class HotkeyRegistry {
 public:
  // `app` must outlive the registry's threads (see shutdown_hotkeys). The mouse listener times its
  // holds on `timers` when given (it must outlive the registry), else on the App's job runtime.
  HotkeyRegistry(framework::App& app, std::shared_ptr<GlobalShortcuts> shortcuts, std::shared_ptr<platform::Hooks> hooks,
                 framework::TimerSource* timers = nullptr);
  ~HotkeyRegistry();

  GlobalShortcuts& shortcuts() { return *shortcuts_; }
  const std::shared_ptr<MouseBindings>& bindings() const { return bindings_; }
  MouseListener& mouse_listener() { return *listener_; }

  void store_failure(HotkeyRegisterFailure failure);
  // Every stored failure, oldest first; the store is empty afterwards.
  std::vector<HotkeyRegisterFailure> take_failures();

  // Stops the mouse hook and the key grabs; no hotkey acts afterwards.
  void shutdown();

 private:
  std::shared_ptr<GlobalShortcuts> shortcuts_;
  std::shared_ptr<MouseBindings> bindings_;
  std::shared_ptr<MouseListener> listener_;
  std::mutex failures_mutex_;
  std::vector<HotkeyRegisterFailure> failures_;
};

// The registry managed on `app`; one on the X server's key grabs and mouse hook is created and
// managed when there is none yet.
HotkeyRegistry& registry(framework::App& app);

// The canonical hotkeys of the live settings (the ClickController's, else the managed
// SettingsStore's); the default set when they do not pass the set check.
HotkeyConfig current_hotkeys(framework::App& app);

// One registration pass over `hotkeys` (nothing is unregistered first). Returns its failures:
// keyboard ones in action order, then those of the mouse hook.
std::vector<PassFailure> register_hotkeys(framework::App& app, const HotkeyConfig& hotkeys);

// Start-up: starts the mouse hook (its outcome is not looked at), registers the live hotkeys and
// reports every failure.
void register_hotkeys_at_startup(framework::App& app);

// After a settings change that altered a hotkey text: re-registers the live set in place of
// `previous`, rolling back as described above. Errors: "failed to apply hotkeys: {hotkey}
// ({reason})", "failed to apply hotkeys and rollback failed: {hotkey} ({reason})".
std::expected<void, std::string> apply_hotkeys(framework::App& app, const HotkeyConfig& previous);

// Stores one failure and sends it as "hotkey-register-failed"; a failed send prints "Failed to emit
// hotkey register failed for {hotkey}: {error}" and the record stays stored.
void emit_register_failure(framework::App& app, std::string_view hotkey, std::string_view reason);

// Body of `take_hotkey_register_failures`.
std::vector<HotkeyRegisterFailure> take_hotkey_register_failures(framework::App& app);

// What set_config re-registers through (config/hotkey_applier.h).
class RegistrationApplier final : public config::HotkeyApplier {
 public:
  explicit RegistrationApplier(framework::App& app) : app_(app) {}
  std::expected<void, std::string> apply_hotkeys(const HotkeyConfig& previous) override;

 private:
  framework::App& app_;
};

// The hotkey step of setup, after the ClickController is managed: makes set_config re-register
// (manages a RegistrationApplier as config::HotkeyApplier), registers the hotkeys at start-up, and
// prints "Registered global hotkeys {startStop}, {panicStop}, {recordNew} and {toggleWindow}" and
// the start-up function-key line.
void setup_hotkeys(framework::App& app);

// After HOTKEY_CAPTURE_MODE changed: the mouse hook of the managed registry takes every press while
// it is on, and only those of the bound buttons otherwise. Returns once the X server holds the new
// set; a press another program holds is reported on standard error. Nothing without a registry.
void capture_mode_changed(framework::App& app);

// Before the App goes away: stops the hook and the key grabs of the managed registry.
void shutdown_hotkeys(framework::App& app);

}  // namespace velto::hotkey_actions
