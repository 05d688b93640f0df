/*
 * Gives the JSON layer the stored spelling of each settings enum. A list must keep the order of
 * its enum in enums.h, because a value's number is its index here.
 */
#include "config/enums.h"

namespace velto::config {

const json_record::EnumNames& describe(json_record::Tag<ClickButtonPref>) {
  static const json_record::EnumNames names{"left", "right", "middle"};
  return names;
}

const json_record::EnumNames& describe(json_record::Tag<ThemePref>) {
  static const json_record::EnumNames names{"light", "dark", "system"};
  return names;
}

const json_record::EnumNames& describe(json_record::Tag<LanguagePref>) {
  // "zh-CN" at index 0 pairs with zh_cn; swapping the two would read stored files in the other
  // language.
  static const json_record::EnumNames names{"zh-CN", "en-US"};
  return names;
}

const json_record::EnumNames& describe(json_record::Tag<CloseButtonBehaviorPref>) {
  static const json_record::EnumNames names{"minimizeToTray", "exitApplication"};
  return names;
}

const json_record::EnumNames& describe(json_record::Tag<CoordSpace>) {
  static const json_record::EnumNames names{"logical", "physical"};
  return names;
}

}  // namespace velto::config
