/*
 * Answers the platform-name and cursor-position commands directly, and gives json_record the field
 * and code names their results use.
 */
#include "main/inline_commands.h"

namespace velto::main {

const json_record::Schema<CursorPosition>& describe(json_record::Tag<CursorPosition>) {
  // Built once, on the first call, so the returned reference stays valid.
  static const auto schema =
      json_record::Schema<CursorPosition>("CursorPosition").required("x", &CursorPosition::x).required("y", &CursorPosition::y);
  return schema;
}

const json_record::EnumNames& describe(json_record::Tag<CursorPositionErrorCode>) {
  // Same order as the enumerators; change both together.
  static const json_record::EnumNames names{"unsupported", "unavailable", "permission_denied"};
  return names;
}

ErrorObject cursor_position_error_json(CursorPositionErrorCode code) {
  return ErrorObject{std::string(json_record::enum_name(code))};
}

std::string get_platform() { return std::string(kPlatformName); }

std::expected<CursorPosition, ErrorObject> get_cursor_position(platform::Input& input) {
  const auto point = input.cursor_pos();
  // Every missing position becomes `unavailable`; the other two codes are not produced here.
  if (!point) return std::unexpected(cursor_position_error_json(CursorPositionErrorCode::unavailable));
  return CursorPosition{point->x, point->y};
}

}  // namespace velto::main
