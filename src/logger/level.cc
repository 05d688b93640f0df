/*
 * Turns a severity into its log word; a value outside the enumerators comes out as "ERROR".
 */
#include "logger/level.h"

namespace velto::logger {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "ERROR";
}

}  // namespace velto::logger
