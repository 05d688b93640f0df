/*
 * Cuts the byte stream of a pipe into lines, keeping whatever follows a line end in buffer_ for
 * the next call. Assigning from another reader closes the old pipe and takes over both the
 * descriptor and the unread bytes.
 */
#include "support/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <utility>

namespace velto::testing {

LineReader::~LineReader() {
  if (fd_ >= 0) close(fd_);
}

LineReader& LineReader::operator=(LineReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

std::optional<std::string> LineReader::read_line(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Comes before the deadline check, so lines that arrived together in one chunk are still
    // handed out after the time is up.
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0 || fd_ < 0) return std::nullopt;
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace velto::testing
