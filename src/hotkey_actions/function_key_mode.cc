/*
 * Answers whether the function keys act as plain ones: the flag is left empty, the result is
 * reported to the logger and to standard output, and the same record is returned. The schema gives
 * that record its JSON field names.
 */
#include "hotkey_actions/function_key_mode.h"

#include <array>
#include <iostream>

#include "logger/dispatch.h"
#include "logger/field.h"

namespace velto::hotkey_actions {

const json_record::Schema<FunctionKeyMode>& describe(json_record::Tag<FunctionKeyMode>) {
  // Built on the first call and shared afterwards; the reference stays valid for later callers.
  static const auto schema = json_record::Schema<FunctionKeyMode>("FunctionKeyMode")
                                 .required("platform", &FunctionKeyMode::platform)
                                 .optional("fKeysAreStandard", &FunctionKeyMode::f_keys_are_standard);
  return schema;
}

std::string describe_flag(const std::optional<bool>& flag) {
  if (!flag) return "None";
  return *flag ? "Some(true)" : "Some(false)";
}

FunctionKeyMode get_function_key_mode() {
  FunctionKeyMode mode{std::string(kFunctionKeyPlatform), std::nullopt};
  const std::string flag = describe_flag(mode.f_keys_are_standard);
  constexpr std::string_view kTarget = "velto_app";
  // The fields are put together only when this level is enabled for the target; the console line
  // below is printed either way.
  if (logger::enabled(logger::Level::Info, kTarget)) {
    const std::array<logger::Field, 4> fields = {{
        {"message", logger::Shown{"function key mode detected"}},
        {"event", logger::Text{"function_key_mode_detected"}},
        {"platform", logger::Text{mode.platform}},
        {"f_keys_are_standard", logger::Shown{flag}},
    }};
    logger::log(logger::Level::Info, kTarget, fields);
  }
  std::cout << "[hotkey][fn-mode] platform=" << mode.platform << ", f_keys_are_standard=" << flag << std::endl;
  return mode;
}

}  // namespace velto::hotkey_actions
