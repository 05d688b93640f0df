// Whether F1..F12 act as plain function keys here. Only macOS knows an answer; on this platform
// the question stays open (no flag).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json_record/record.h"

namespace velto::hotkey_actions {

inline constexpr std::string_view kFunctionKeyPlatform = "linux";

// {"platform": ..., "fKeysAreStandard": true, false or null}
struct FunctionKeyMode {
  std::string platform;
  std::optional<bool> f_keys_are_standard;
  bool operator==(const FunctionKeyMode&) const = default;
};
const json_record::Schema<FunctionKeyMode>& describe(json_record::Tag<FunctionKeyMode>);

// "None", "Some(true)" or "Some(false)", as the diagnostic lines write the flag.
std::string describe_flag(const std::optional<bool>& flag);

// Body of `get_function_key_mode`: logs function_key_mode_detected at INFO, prints
// "[hotkey][fn-mode] platform=linux, f_keys_are_standard=None" and answers {"platform": "linux",
// "fKeysAreStandard": null}. Never fails.
FunctionKeyMode get_function_key_mode();

}  // namespace velto::hotkey_actions
