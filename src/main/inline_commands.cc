#include "main/inline_commands.h"

namespace velto::main {

const record::Schema<CursorPosition>& describe(record::Tag<CursorPosition>) {
  static const auto schema =
      record::Schema<CursorPosition>("CursorPosition").required("x", &CursorPosition::x).required("y", &CursorPosition::y);
  return schema;
}

const record::EnumNames& describe(record::Tag<CursorPositionErrorCode>) {
  static const record::EnumNames names{"unsupported", "unavailable", "permission_denied"};
  return names;
}

ErrorObject cursor_position_error_json(CursorPositionErrorCode code) {
  return ErrorObject{std::string(record::enum_name(code))};
}

std::string get_platform() { return std::string(kPlatformName); }

std::expected<CursorPosition, ErrorObject> get_cursor_position(platform::Input& input) {
  const auto point = input.cursor_pos();
  if (!point) return std::unexpected(cursor_position_error_json(CursorPositionErrorCode::unavailable));
  return CursorPosition{point->x, point->y};
}

}  // namespace velto::main
