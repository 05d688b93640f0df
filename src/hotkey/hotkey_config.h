// The four global hotkeys as the settings store them, and their defaults. The record lives here,
// beside the hotkey grammar that normalises it, so that the settings module can use both.
#pragma once

#include <string>

#include "json_record/record.h"

namespace velto::hotkey {

// Always handled in this order: start/stop, panic stop, new recording, show/hide window.
struct HotkeyConfig {
  std::string start_stop;
  std::string panic_stop;
  std::string record_new;
  std::string toggle_window;
  bool operator==(const HotkeyConfig&) const = default;
};

// "F8", "CTRL+F8", "F9", "F2".
HotkeyConfig default_hotkeys();

const json_record::Schema<HotkeyConfig>& describe(json_record::Tag<HotkeyConfig>);

}  // namespace velto::hotkey
