// Opens or reads a file that the program keeps or is given (settings, images, a marker file), only
// when it is a regular file no larger than the caller's cap. A folder, FIFO, device or socket of
// that name is refused without blocking and without reading from it, so a FIFO cannot hang the
// caller and a link to /dev/zero cannot feed it without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace velto::files {

enum class ReadFailure {
  missing,      // nothing has that name (or the path holds a NUL, which no name can)
  not_regular,  // a folder, FIFO, device or socket; with Links::refuse also a symbolic link
  too_large,    // a regular file larger than the cap
  unreadable,   // it exists but opening or reading it failed (no access, an I/O error)
};

struct ReadError {
  ReadFailure failure;
  int error = 0;  // errno of the call that failed, for missing and unreadable

  // "No such file or directory (os error 2)", "not a regular file", "larger than 65536 bytes".
  std::string text(std::size_t cap) const;
};

enum class Links {
  follow,  // a symbolic link is read through, as the system does
  refuse,  // a symbolic link as the last part of the path is not_regular (for paths already resolved)
};

// An open regular file: a blocking, close-on-exec descriptor, closed with the object unless taken.
class RegularFile {
 public:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  RegularFile(RegularFile&& other) noexcept : fd_(other.release()), size_(other.size_) {}
  RegularFile& operator=(RegularFile&&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }  // when opened; the file may change afterwards
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

// For callers that stream the file themselves.
std::expected<RegularFile, ReadError> open_regular_file(const std::filesystem::path& path, std::size_t cap,
                                                        Links links = Links::follow);

// The file's bytes, or why they could not be had. The cap also holds for a file that grows while
// it is read, or reports no size (files under /proc).
std::expected<std::string, ReadError> read_regular_file(const std::filesystem::path& path, std::size_t cap,
                                                        Links links = Links::follow);

}  // namespace velto::files
