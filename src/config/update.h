// The validated settings update: every given value is checked against fixed bounds, the new
// document is saved, and only then made live. An update takes effect whole or not at all.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/hotkey_applier.h"
#include "config/partial.h"
#include "config/settings_store.h"
#include "framework/event_emitter.h"

namespace velto::config {

inline constexpr std::string_view kConfigUpdatedEvent = "config-updated";

// Both objects: the stored members with the patch's put in (top level only). Otherwise the patch.
nlohmann::json merge_json(const nlohmann::json& stored, const nlohmann::json& patch);

// Checks and applies `patch` under the configuration lock (callers must not hold it), saves the
// document to the store's path and makes it live. Returns a copy of the new document, or the first
// failing check's message, "invalid strategy: ...", the hotkey check's message or the save's error.
std::expected<AppConfig, std::string> apply_patch(SettingsStore& store, const ConfigPatch& patch);

// Body of `set_config`. Re-registers the hotkeys when they changed; when that fails, the whole
// change is undone in memory and on disk and the registration's error is returned. Announces each
// successful change with "config-updated" (compact document; a failure to send is ignored).
std::expected<AppConfig, std::string> set_config(SettingsStore& store, framework::EventEmitter& events,
                                                 HotkeyApplier& hotkeys, std::optional<PartialBehaviorConfig> behavior,
                                                 std::optional<PartialPreferenceConfig> preference);

}  // namespace velto::config
