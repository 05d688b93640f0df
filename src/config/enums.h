// The closed sets of named values in the settings, with their exact JSON names. Each value's
// number is its place in the list; readers list the names in this order in their errors.
#pragma once

#include <cstdint>

#include "json_record/record.h"

namespace velto::config {

enum class ClickButtonPref : std::uint8_t { left, right, middle };
enum class ThemePref : std::uint8_t { light, dark, system };
enum class LanguagePref : std::uint8_t { zh_cn, en_us };
enum class CloseButtonBehaviorPref : std::uint8_t { minimize_to_tray, exit_application };
enum class CoordSpace : std::uint8_t { logical, physical };

const json_record::EnumNames& describe(json_record::Tag<ClickButtonPref>);          // "left", "right", "middle"
const json_record::EnumNames& describe(json_record::Tag<ThemePref>);                // "light", "dark", "system"
const json_record::EnumNames& describe(json_record::Tag<LanguagePref>);             // "zh-CN", "en-US"
const json_record::EnumNames& describe(json_record::Tag<CloseButtonBehaviorPref>);  // "minimizeToTray", "exitApplication"
const json_record::EnumNames& describe(json_record::Tag<CoordSpace>);               // "logical", "physical"

}  // namespace velto::config
