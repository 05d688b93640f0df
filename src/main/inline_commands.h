// Commands whose handlers do the work themselves: the platform's name, the cursor's position, and
// the permission questions that only matter on macOS. Their error objects carry one key,
// `error_code` (dispatcher.h).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "main/dispatcher.h"
#include "platform/input.h"
#include "json_record/record.h"

namespace velto::main {

// The pages tell only macOS apart; any other text means "not macOS".
inline constexpr std::string_view kPlatformName = "linux";
inline constexpr std::string_view kScreenRecordingSettingsMacOnly = "screen recording settings only supported on macOS";
inline constexpr std::string_view kInputMonitoringSettingsMacOnly = "input monitoring settings only supported on macOS";

struct CursorPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const CursorPosition&) const = default;
};
const json_record::Schema<CursorPosition>& describe(json_record::Tag<CursorPosition>);

enum class CursorPositionErrorCode { unsupported, unavailable, permission_denied };
const json_record::EnumNames& describe(json_record::Tag<CursorPositionErrorCode>);

ErrorObject cursor_position_error_json(CursorPositionErrorCode code);

// `get_platform`.
std::string get_platform();

// `get_cursor_position`: the pointer's position in screen pixels; "unavailable" when the display
// cannot be reached.
std::expected<CursorPosition, ErrorObject> get_cursor_position(platform::Input& input);

}  // namespace velto::main
