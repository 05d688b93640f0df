#include "config/enums.h"

namespace velto::config {

const record::EnumNames& describe(record::Tag<ClickButtonPref>) {
  static const record::EnumNames names{"left", "right", "middle"};
  return names;
}

const record::EnumNames& describe(record::Tag<ThemePref>) {
  static const record::EnumNames names{"light", "dark", "system"};
  return names;
}

const record::EnumNames& describe(record::Tag<LanguagePref>) {
  static const record::EnumNames names{"zh-CN", "en-US"};
  return names;
}

const record::EnumNames& describe(record::Tag<CloseButtonBehaviorPref>) {
  static const record::EnumNames names{"minimizeToTray", "exitApplication"};
  return names;
}

const record::EnumNames& describe(record::Tag<CoordSpace>) {
  static const record::EnumNames names{"logical", "physical"};
  return names;
}

}  // namespace velto::config
