#include "logger/daily_file_writer.h"

#include <cerrno>
#include <cstring>

namespace velto::logger {

DailyFileWriter::DailyFileWriter(std::filesystem::path dir, std::string prefix)
    : dir_(std::move(dir)), prefix_(std::move(prefix)) {}

DailyFileWriter::~DailyFileWriter() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

std::expected<std::unique_ptr<DailyFileWriter>, std::string> DailyFileWriter::open(std::filesystem::path dir,
                                                                                   std::string prefix,
                                                                                   TimePoint now) {
  std::unique_ptr<DailyFileWriter> writer(new DailyFileWriter(std::move(dir), std::move(prefix)));
  if (auto opened = writer->open_day(now); !opened) {
    return std::unexpected(opened.error());
  }
  return writer;
}

std::string DailyFileWriter::file_name(std::string_view prefix, TimePoint when) {
  return std::string(prefix) + "." + utc_date(when);
}

std::expected<void, std::string> DailyFileWriter::open_day(TimePoint when) {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  date_ = utc_date(when);
  const std::filesystem::path path = dir_ / file_name(prefix_, when);
  // "e": the file must not leak into programs that the application starts.
  file_ = std::fopen(path.c_str(), "ae");
  if (file_ == nullptr) {
    return std::unexpected("failed to open log file " + path.string() + ": " + std::strerror(errno));
  }
  return {};
}

void DailyFileWriter::write(std::string_view line, TimePoint when) {
  if (file_ == nullptr || utc_date(when) > date_) {
    if (file_ != nullptr) {
      std::fflush(file_);
    }
    if (!open_day(when)) {
      return;
    }
  }
  std::fwrite(line.data(), 1, line.size(), file_);
}

void DailyFileWriter::flush() {
  if (file_ != nullptr) {
    std::fflush(file_);
  }
}

}  // namespace velto::logger
