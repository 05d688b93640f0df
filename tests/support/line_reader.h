// The lines a helper process writes to a pipe, read as they arrive: each wait ends at a line, at the
// deadline or when the writer closes its end. The reader owns the pipe's end and closes it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velto::testing {

class LineReader {
 public:
  LineReader() = default;
  explicit LineReader(int fd) : fd_(fd) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  LineReader& operator=(LineReader&& other) noexcept;

  // The next whole line without its line end; nullopt at the deadline or once the pipe is closed.
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline);

 private:
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace velto::testing
