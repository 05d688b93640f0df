// The settings document `AppConfig` ("config.json"): behaviour and preferences with the four
// global hotkeys, the built-in default document and the default language.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "config/behavior.h"
#include "config/enums.h"
#include "hotkey/hotkey_config.h"
#include "json_record/record.h"

namespace velto::config {

using hotkey::HotkeyConfig;

struct PreferenceConfig {
  ThemePref theme = ThemePref::light;
  LanguagePref language = LanguagePref::en_us;
  CloseButtonBehaviorPref close_button_behavior = CloseButtonBehaviorPref::minimize_to_tray;
  HotkeyConfig hotkeys = hotkey::default_hotkeys();
  bool operator==(const PreferenceConfig&) const = default;
};

struct AppConfig {
  BehaviorConfig behavior;
  PreferenceConfig preference;
  bool operator==(const AppConfig&) const = default;
};

// "F8", "CTRL+F8", "F9", "F2".
HotkeyConfig default_hotkeys();

// The built-in default document: behaviour defaults with a 10 s maximum duration, light theme,
// the default language now, minimise to tray, the default hotkeys.
AppConfig default_app_config();

// The language of the user's environment, worked out afresh on each call: "zh-CN" for Chinese,
// "en-US" for everything else. There is no system UI language here, so the locale variables
// LC_ALL, LC_MESSAGES, LANG and LANGUAGE decide, the first one that names a language.
LanguagePref default_language();

// The rule behind default_language: `ui_language` is a system UI language id (0: none), and
// `environment` gives a variable's value or none when unset.
LanguagePref default_language_from(std::uint16_t ui_language,
                                   const std::function<std::optional<std::string>(const char*)>& environment);

const json_record::Schema<PreferenceConfig>& describe(json_record::Tag<PreferenceConfig>);
const json_record::Schema<AppConfig>& describe(json_record::Tag<AppConfig>);

}  // namespace velto::config
