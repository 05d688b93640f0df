// The entry point for records of other logging facilities (GLib/GTK/WebKit log output, bridged in
// by the desktop shell). They pass the same filter as the program's own events, by their target (the
// log domain), and become lines like them, with the origin in "log.*" fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "logger/level.h"

namespace velto::logger {

struct ForeignRecord {
  Level level = Level::Info;
  std::string_view target;
  std::string_view message;
  std::optional<std::string_view> module_path;
  std::optional<std::string_view> file;
  std::optional<std::uint32_t> line;
};

void log_foreign_record(const ForeignRecord& record);

}  // namespace velto::logger
