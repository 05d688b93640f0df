#include "hotkey/hotkey_config.h"

namespace velto::hotkey {

HotkeyConfig default_hotkeys() { return HotkeyConfig{"F8", "CTRL+F8", "F9", "F2"}; }

// The reader accepts any string; normalising and conflict checks happen on load and on update.
const json_record::Schema<HotkeyConfig>& describe(json_record::Tag<HotkeyConfig>) {
  static const auto defaults = default_hotkeys();
  static const auto schema = json_record::Schema<HotkeyConfig>("HotkeyConfig")
                                 .defaulted("startStop", &HotkeyConfig::start_stop, defaults.start_stop)
                                 .defaulted("panicStop", &HotkeyConfig::panic_stop, defaults.panic_stop)
                                 .defaulted("recordNew", &HotkeyConfig::record_new, defaults.record_new)
                                 .defaulted("toggleWindow", &HotkeyConfig::toggle_window, defaults.toggle_window);
  return schema;
}

}  // namespace velto::hotkey
