// The structured logging facility: events with a level, a target and named fields become JSON lines
// that are queued for the background writer. One facility is installed for the process (or, for
// the mock trace, for one thread); dispatch.h finds the current one.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "logger/background_writer.h"
#include "logger/field.h"
#include "logger/level.h"
#include "logger/level_filter.h"
#include "logger/timestamp.h"

namespace velto::logger {

class LogFacility {
 public:
  LogFacility(LevelFilter filter, std::shared_ptr<LineQueue> queue, Clock clock = system_clock());

  bool enabled(Level level, std::string_view target) const { return filter_.enabled(level, target); }

  // Formats the event on the calling thread and queues the line. An event below the filter is
  // neither formatted nor queued; a line that finds the queue full is dropped.
  void log(Level level, std::string_view target, std::span<const Field> fields) const;

  // One line of the log, "\n" included: {"timestamp":...,"level":...,"fields":{...}}.
  static std::string format_line(Level level, std::span<const Field> fields, TimePoint when);

  TimePoint now() const { return clock_(); }
  const LevelFilter& filter() const { return filter_; }

 private:
  LevelFilter filter_;
  std::shared_ptr<LineQueue> queue_;
  Clock clock_;
};

}  // namespace velto::logger
