/*
 * Turns each structured record that GLib hands its log writer into a record of the program's
 * logger. install_glib_log_bridge registers write_record, which maps the flags to a level, picks
 * the fields it knows out of the key/value array and passes them on if the logger's filter admits
 * that level and domain. While no log facility exists, records go to GLib's default writer
 * instead.
 */
#include "framework/gtk/glib_log_bridge.h"

#include <glib.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "logger/dispatch.h"
#include "logger/foreign_record.h"

namespace velto::framework::gtk {
namespace {

// The flags are a bit mask, so the gravest bit set decides; a record with none of the tested bits
// ends as Debug.
logger::Level level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return logger::Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return logger::Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return logger::Level::Info;
  return logger::Level::Debug;
}

std::string_view field_text(const GLogField& field) {
  if (field.value == nullptr) return {};
  // GLib marks a NUL-terminated value with a negative length; otherwise the value has exactly that
  // many bytes.
  if (field.length < 0) return std::string_view(static_cast<const char*>(field.value));
  return std::string_view(static_cast<const char*>(field.value), static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer data) {
  // Before the log is set up (and in processes without one) GLib's own output stays.
  if (logger::current_facility() == nullptr) return g_log_writer_default(flags, fields, count, data);
  logger::Level level = level_of(flags);
  std::string_view domain = "glib";
  std::string_view message;
  std::optional<std::string_view> file;
  std::optional<std::uint32_t> line;
  std::optional<std::string_view> function;
  for (gsize i = 0; i < count; ++i) {
    std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") domain = field_text(fields[i]);
    else if (key == "MESSAGE") message = field_text(fields[i]);
    else if (key == "CODE_FILE") file = field_text(fields[i]);
    else if (key == "CODE_FUNC") function = field_text(fields[i]);
    else if (key == "CODE_LINE") {
      std::string_view text = field_text(fields[i]);
      std::uint32_t value = 0;
      // Text that does not start with a number, or one too large for 32 bits, leaves the line
      // unset.
      if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc()) line = value;
    }
  }
  if (logger::enabled(level, domain)) {
    logger::log_foreign_record({level, domain, message, function, file, line});
  }
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install_glib_log_bridge() { g_log_set_writer_func(write_record, nullptr, nullptr); }

}  // namespace velto::framework::gtk
