/*
 * Writes diagnostic lines to standard error and, when a path is set, to a log file that is opened
 * and closed again for each line. The line and error_chain methods both end in append, which does
 * the rolling and the file write under the mutex.
 */
#include "updater/updater_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>

namespace velto::updater {

void UpdaterLog::append(std::string_view message) {
  if (!path_) return;
  std::string text(message);
  text.push_back('\n');
  // The lock covers the size check, the rename and the write. Otherwise two threads could both see
  // a full file, and the second rename would replace the old log with a nearly empty one.
  std::lock_guard lock(mutex_);
  std::error_code ignored;
  std::filesystem::create_directories(path_->parent_path(), ignored);
  struct stat info {};
  // The size is checked before writing, so the file may pass the limit by its last line. lstat and
  // O_NOFOLLOW keep a symbolic link at this path from being rolled or written through.
  if (::lstat(path_->c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) >= kRollBytes) {
    auto old = *path_;
    old += ".1";
    std::filesystem::rename(*path_, old, ignored);
  }
  const int fd = ::open(path_->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::size_t written = 0;
  // write may take only part of the text, so the loop continues from where it stopped; an error
  // gives up the rest of the line.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void UpdaterLog::stderr_line(std::string_view message) {
  std::string text(message);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void UpdaterLog::line(std::string_view message) {
  stderr_line(message);
  append(message);
}

// Each line takes the lock separately, so lines of other jobs can appear between those of one
// chain.
void UpdaterLog::error_chain(std::string_view context, std::string_view error, const std::vector<std::string>& causes,
                             std::string_view debug) {
  line(std::string(context) + ": " + std::string(error));
  for (std::size_t i = 0; i < causes.size(); ++i) {
    line(std::string(context) + " cause[" + std::to_string(i) + "]: " + causes[i]);
  }
  line(std::string(context) + " debug: " + std::string(debug));
}

}  // namespace velto::updater
