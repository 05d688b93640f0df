#include "logger/daily_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  auto failed = [&](const char* reason) -> std::expected<void, std::string> {
    return std::unexpected("failed to open log file " + path.string() + ": " + reason);
  };
  // O_NONBLOCK: a FIFO of that name would hold the open until someone reads it. Only a regular
  // file is written; the flag is dropped again before writing. O_CLOEXEC: the file must not leak
  // into programs that the application starts. O_NOFOLLOW and 0600: a link planted under today's
  // name must not turn the log onto another file, and the log is for the user alone.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0600);
  if (fd < 0) return failed(std::strerror(errno));
  struct stat facts {};
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return failed("not a regular file");
  }
  file_ = ::fdopen(fd, "a");
  if (file_ == nullptr) {
    const int error = errno;
    ::close(fd);
    return failed(std::strerror(error));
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
