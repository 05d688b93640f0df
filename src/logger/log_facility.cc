#include "logger/log_facility.h"

#include "logger/field_visitor.h"

namespace velto::logger {

LogFacility::LogFacility(LevelFilter filter, std::shared_ptr<LineQueue> queue, Clock clock)
    : filter_(std::move(filter)), queue_(std::move(queue)), clock_(std::move(clock)) {}

void LogFacility::log(Level level, std::string_view target, std::span<const Field> fields) const {
  if (!enabled(level, target)) {
    return;
  }
  const TimePoint when = clock_();
  queue_->try_push(format_line(level, fields, when), when);
}

std::string LogFacility::format_line(Level level, std::span<const Field> fields, TimePoint when) {
  LogFieldVisitor visitor;
  for (const Field& field : fields) {
    visitor.record(field);
  }
  // The log reads the system clock, which stays within years 0..9999 in practice; the epoch is a
  // stamp that still parses should it ever not.
  const std::string stamp = format_rfc3339_z(when).value_or("1970-01-01T00:00:00Z");
  std::string line;
  line.reserve(64 + stamp.size());
  line += R"({"timestamp":")";
  line += stamp;
  line += R"(","level":")";
  line += level_name(level);
  line += R"(","fields":)";
  line += visitor.dump();
  line += "}\n";
  return line;
}

}  // namespace velto::logger
