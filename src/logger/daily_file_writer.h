// The daily rolling file of the log: "<prefix>.YYYY-MM-DD" (UTC date) in the log folder, opened for
// appending, so a restart on the same day continues that day's file. It never deletes a file;
// pruning happens once at set-up (log_setup.h).
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "logger/line_sink.h"

namespace velto::logger {

class DailyFileWriter final : public LineSink {
 public:
  // Opens the file of the UTC day of `now`, or returns "failed to open log file <path>: <reason>".
  static std::expected<std::unique_ptr<DailyFileWriter>, std::string> open(std::filesystem::path dir,
                                                                           std::string prefix, TimePoint now);
  ~DailyFileWriter() override;

  // A line formatted on a later UTC day than the open file's opens that day's file first. A line
  // that arrives late from an earlier day stays in the open file: days never go backwards.
  void write(std::string_view line, TimePoint when) override;
  void flush() override;

  static std::string file_name(std::string_view prefix, TimePoint when);

 private:
  DailyFileWriter(std::filesystem::path dir, std::string prefix);
  std::expected<void, std::string> open_day(TimePoint when);

  std::filesystem::path dir_;
  std::string prefix_;
  std::string date_;
  std::FILE* file_ = nullptr;
};

}  // namespace velto::logger
