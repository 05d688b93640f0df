/*
 * Turns a set of hotkey texts into live bindings and goes back to the previous set when a change
 * fails. A pass sends each text either to the mouse slots or to the keyboard service, then
 * publishes the slots and asks the hook to take their presses; it returns its failures instead of
 * reporting them, so that start-up and apply_hotkeys can report and judge them. A pass removes no
 * keyboard grabs, so apply_hotkeys clears them before each of its passes. Reported failures go
 * into one registry per App, which stores them under a lock until they are taken.
 */
#include "hotkey_actions/registration.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iostream>
#include <optional>
#include <utility>

#include "click_controller/click_controller.h"
#include "config/settings_store.h"
#include "hotkey/hotkey_string.h"
#include "hotkey_actions/function_key_mode.h"

namespace velto::hotkey_actions {
namespace {

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char, which a byte above 127 is
    // where char is signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

void report(framework::App& app, const std::vector<PassFailure>& failures) {
  for (const auto& f : failures) emit_register_failure(app, f.failure.hotkey, f.failure.reason);
}

// Failures of unchanged hotkeys are passed over, so a hotkey that was already failing does not
// block a change to another one.
std::optional<PassFailure> first_changed(const std::vector<PassFailure>& failures, const std::array<bool, 4>& changed) {
  for (const auto& f : failures) {
    if (changed[static_cast<std::size_t>(f.action)]) return f;
  }
  return std::nullopt;
}

}  // namespace

const json_record::Schema<HotkeyRegisterFailure>& describe(json_record::Tag<HotkeyRegisterFailure>) {
  static const auto schema = json_record::Schema<HotkeyRegisterFailure>("HotkeyRegisterFailure")
                                 .required("hotkey", &HotkeyRegisterFailure::hotkey)
                                 .required("reason", &HotkeyRegisterFailure::reason);
  return schema;
}

HotkeyRegistry::HotkeyRegistry(framework::App& app, std::shared_ptr<GlobalShortcuts> shortcuts,
                               std::shared_ptr<platform::Hooks> hooks, framework::TimerSource* timers)
    : shortcuts_(std::move(shortcuts)),
      bindings_(std::make_shared<MouseBindings>()),
      listener_(MouseListener::create(app, bindings_, std::move(hooks), kLeftHoldTime, timers)) {}

HotkeyRegistry::~HotkeyRegistry() { shutdown(); }

void HotkeyRegistry::shutdown() {
  // Reached both from shutdown_hotkeys and from the destructor, so it has to bear being run twice.
  listener_->stop();
  shortcuts_->unregister_all();
}

void HotkeyRegistry::store_failure(HotkeyRegisterFailure failure) {
  std::lock_guard lock(failures_mutex_);
  failures_.push_back(std::move(failure));
}

std::vector<HotkeyRegisterFailure> HotkeyRegistry::take_failures() {
  std::lock_guard lock(failures_mutex_);
  // Emptied in the same locked step as it is read, so a failure stored meanwhile lands in this
  // batch or the next, never in both or neither.
  return std::exchange(failures_, {});
}

HotkeyRegistry& registry(framework::App& app) {
  if (auto existing = app.state<HotkeyRegistry>()) return *existing;
  auto created = std::make_shared<HotkeyRegistry>(app, std::make_shared<KeyGrabShortcuts>(), platform::default_hooks());
  // Two threads may both find no registry and build one. The App keeps one; the loser is shut down
  // and its caller gets the kept one from the lookup below.
  if (!app.manage(created)) created->shutdown();  // another thread was first
  // The App keeps its states for its whole life.
  return *app.state<HotkeyRegistry>();
}

HotkeyConfig current_hotkeys(framework::App& app) {
  std::optional<HotkeyConfig> live;
  if (auto controller = app.state<click_controller::ClickController>()) {
    live = controller->config_snapshot().preference.hotkeys;
  } else if (auto store = app.state<config::SettingsStore>()) {
    live = store->snapshot().preference.hotkeys;
  }
  if (!live) return hotkey::default_hotkeys();
  return hotkey::check_conflicts(*live).value_or(hotkey::default_hotkeys());
}

std::vector<PassFailure> register_hotkeys(framework::App& app, const HotkeyConfig& hotkeys) {
  HotkeyRegistry& hub = registry(app);
  std::vector<PassFailure> failures;
  MouseBindingSlots slots;
  for (HotkeyAction action : kHotkeyActions) {
    const std::string& text = hotkey_text(hotkeys, action);
    const auto index = static_cast<std::size_t>(action);
    // The mouse form is tried first, and a text that parses as one never reaches the blank test or
    // the keyboard service. The slots stay local until the loop ends, so the hook never sees a
    // half-built set.
    if (auto binding = parse_mouse_hotkey(action, text)) {
      slots[index] = std::move(*binding);
      continue;
    }
    const std::string label(action_label(action));
    if (blank(text)) {
      failures.push_back({action, {text, label + " hotkey cannot be empty"}});
      continue;
    }
    // A new flag, false at first, for each registration, so nothing carries over from the same
    // hotkey's earlier pass.
    auto pressed = std::make_shared<std::atomic<bool>>(false);
    if (auto registered = hub.shortcuts().register_shortcut(text, shortcut_handler(app, action, text, pressed));
        !registered) {
      failures.push_back({action, {text, "Failed to register " + label + " hotkey: " + registered.error()}});
    }
  }
  const bool any_mouse = std::any_of(slots.begin(), slots.end(), [](const auto& slot) { return slot.has_value(); });
  if (!any_mouse) {
    hub.bindings()->replace({});
    // Nothing is bound: the hook lets go of the presses it took for the previous set.
    if (auto released = hub.mouse_listener().refresh(); !released) {
      std::cerr << "[hotkey] mouse hotkey listener: " << released.error() << "\n";
    }
  } else if (auto started = hub.mouse_listener().start(); started) {
    // The table is filled before the refresh because the hook works out the presses to take from
    // the bindings; the other way round it would take those of the previous set.
    hub.bindings()->replace(slots);
    if (auto taken = hub.mouse_listener().refresh(); !taken) {
      for (const auto& slot : slots) {
        if (slot) {
          failures.push_back({slot->action, {slot->hotkey, "Failed to register " + std::string(action_label(slot->action)) +
                                                               " hotkey: " + taken.error()}});
        }
      }
    }
  } else {
    for (const auto& slot : slots) {
      if (slot) failures.push_back({slot->action, {slot->hotkey, started.error()}});
    }
  }
  return failures;
}

void register_hotkeys_at_startup(framework::App& app) {
  (void)registry(app).mouse_listener().start();
  report(app, register_hotkeys(app, current_hotkeys(app)));
}

std::expected<void, std::string> apply_hotkeys(framework::App& app, const HotkeyConfig& previous) {
  const HotkeyConfig next = current_hotkeys(app);
  std::array<bool, 4> changed{};
  for (HotkeyAction action : kHotkeyActions) {
    // Texts that differ only in case count as unchanged: Ctrl+F6 against ctrl+f6 leaves the flag
    // false. The action's value is the index, so it must lie within 0 to 3.
    changed[static_cast<std::size_t>(action)] =
        !same_ignoring_ascii_case(hotkey_text(next, action), hotkey_text(previous, action));
  }
  HotkeyRegistry& hub = registry(app);
  hub.shortcuts().unregister_all();
  const auto failures = register_hotkeys(app, next);
  report(app, failures);
  const auto failed = first_changed(failures, changed);
  if (!failed) return {};

  // The failed pass may have left some new keyboard hotkeys registered; they go first, or they
  // would stay live beside the previous set.
  hub.shortcuts().unregister_all();
  const auto rollback_failures = register_hotkeys(app, previous);
  report(app, rollback_failures);
  if (const auto rollback_failed = first_changed(rollback_failures, changed)) {
    // The caller gets an error either way; this one tells it that the previous set is not fully
    // live either.
    return std::unexpected(std::string(kRollbackFailed) + rollback_failed->failure.hotkey + " (" +
                           rollback_failed->failure.reason + ")");
  }
  return std::unexpected(std::string(kApplyFailed) + failed->failure.hotkey + " (" + failed->failure.reason + ")");
}

void emit_register_failure(framework::App& app, std::string_view hotkey, std::string_view reason) {
  HotkeyRegisterFailure failure{std::string(hotkey), std::string(reason)};
  // Stored before it is sent, so a page that asks for the failures on receiving the event can find
  // this one among them.
  registry(app).store_failure(failure);
  if (auto sent = app.emit(kRegisterFailedEvent, json_record::to_text(failure)); !sent) {
    std::cerr << "Failed to emit hotkey register failed for " << hotkey << ": " << sent.error() << "\n";
  }
}

std::vector<HotkeyRegisterFailure> take_hotkey_register_failures(framework::App& app) {
  // Looks the registry up instead of calling registry(), so a mere query does not create one along
  // with its mouse listener.
  auto hub = app.state<HotkeyRegistry>();
  return hub ? hub->take_failures() : std::vector<HotkeyRegisterFailure>{};
}

std::expected<void, std::string> RegistrationApplier::apply_hotkeys(const HotkeyConfig& previous) {
  return hotkey_actions::apply_hotkeys(app_, previous);
}

void setup_hotkeys(framework::App& app) {
  (void)registry(app);
  app.manage<config::HotkeyApplier>(std::make_shared<RegistrationApplier>(app));
  register_hotkeys_at_startup(app);
  HotkeyConfig live = hotkey::default_hotkeys();
  if (auto controller = app.state<click_controller::ClickController>()) {
    live = controller->config_snapshot().preference.hotkeys;
  }
  std::cout << "Registered global hotkeys " << live.start_stop << ", " << live.panic_stop << ", " << live.record_new
            << " and " << live.toggle_window << std::endl;
  const FunctionKeyMode mode = get_function_key_mode();
  std::cout << "[hotkey][fn-mode][startup] platform=" << mode.platform
            << ", f_keys_are_standard=" << describe_flag(mode.f_keys_are_standard) << std::endl;
}

void capture_mode_changed(framework::App& app) {
  auto hub = app.state<HotkeyRegistry>();
  if (!hub) return;
  if (auto taken = hub->mouse_listener().refresh(); !taken) {
    std::cerr << "[hotkey] mouse hotkey listener: " << taken.error() << "\n";
  }
}

void shutdown_hotkeys(framework::App& app) {
  if (auto hub = app.state<HotkeyRegistry>()) hub->shutdown();
}

}  // namespace velto::hotkey_actions
