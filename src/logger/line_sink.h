// Where the background writer puts finished log lines (the daily files, daily_file_writer.h).
#pragma once

#include <string_view>

#include "logger/timestamp.h"

namespace velto::logger {

class LineSink {
 public:
  virtual ~LineSink() = default;
  // Appends one whole line; `when` is the time the line was formatted. Failures lose the line.
  virtual void write(std::string_view line, TimePoint when) = 0;
  // Hands what was written so far to the operating system.
  virtual void flush() = 0;
};

}  // namespace velto::logger
