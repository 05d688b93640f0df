// How a settings change re-registers the global hotkeys. The hotkey registration fills this in;
// until it exists, NoHotkeyRegistration succeeds without registering anything.
#pragma once

#include <expected>
#include <string>

#include "hotkey/hotkey_config.h"

namespace velto::config {

class HotkeyApplier {
 public:
  virtual ~HotkeyApplier() = default;
  // Registers the hotkeys of the live settings in place of `previous`. On failure the previous
  // set is registered again and the text begins "failed to apply hotkeys: " or
  // "failed to apply hotkeys and rollback failed: ".
  virtual std::expected<void, std::string> apply_hotkeys(const hotkey::HotkeyConfig& previous) = 0;
};

class NoHotkeyRegistration final : public HotkeyApplier {
 public:
  std::expected<void, std::string> apply_hotkeys(const hotkey::HotkeyConfig&) override { return {}; }
};

}  // namespace velto::config
