// Which events reach the log: the least severe level that passes, chosen by the event's target.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logger/level.h"

namespace velto::logger {

class LevelFilter {
 public:
  // `by_prefix` maps target prefixes to their threshold; a target matches an entry when it begins
  // with the entry's text, the longest matching entry wins, and other targets use `default_level`.
  LevelFilter(Level default_level, std::vector<std::pair<std::string, Level>> by_prefix);

  // The program's filter: INFO, and ERROR for the log domains of the windowing library (GTK, GDK,
  // GLib and WebKit), which are chatty at lower levels.
  static LevelFilter standard();

  bool enabled(Level level, std::string_view target) const;

  // The most verbose level that any target lets through: the limit for a bridge that feeds records
  // of other logging facilities in.
  Level most_verbose() const;

 private:
  Level default_level_;
  std::vector<std::pair<std::string, Level>> by_prefix_;
};

}  // namespace velto::logger
