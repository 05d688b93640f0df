#include "files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace velto::files {
namespace {

ReadError failed(ReadFailure failure, int error = 0) { return ReadError{failure, error}; }

}  // namespace

std::string ReadError::text(std::size_t cap) const {
  switch (failure) {
    case ReadFailure::not_regular: return "not a regular file";
    case ReadFailure::too_large: return "larger than " + std::to_string(cap) + " bytes";
    case ReadFailure::missing:
    case ReadFailure::unreadable: break;
  }
  return std::error_code(error, std::generic_category()).message() + " (os error " + std::to_string(error) + ")";
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<RegularFile, ReadError> open_regular_file(const std::filesystem::path& path, std::size_t cap,
                                                        Links links) {
  // The system reads a path only up to a NUL, which could name another file.
  if (path.native().find('\0') != std::string::npos) return std::unexpected(failed(ReadFailure::missing, ENOENT));
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (links == Links::refuse) flags |= O_NOFOLLOW;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return std::unexpected(failed(ReadFailure::missing, error));
    if (error == ELOOP && links == Links::refuse) return std::unexpected(failed(ReadFailure::not_regular));
    return std::unexpected(failed(ReadFailure::unreadable, error));
  }
  RegularFile file(fd, 0);
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) return std::unexpected(failed(ReadFailure::unreadable, errno));
  if (!S_ISREG(facts.st_mode)) return std::unexpected(failed(ReadFailure::not_regular));
  if (static_cast<std::uintmax_t>(facts.st_size) > cap) return std::unexpected(failed(ReadFailure::too_large));
  // Whoever streams the file may read it in blocking calls, as from any regular file.
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    return std::unexpected(failed(ReadFailure::unreadable, errno));
  }
  return RegularFile(file.release(), static_cast<std::uint64_t>(facts.st_size));
}

std::expected<std::string, ReadError> read_regular_file(const std::filesystem::path& path, std::size_t cap,
                                                        Links links) {
  auto file = open_regular_file(path, cap, links);
  if (!file) return std::unexpected(file.error());
  // The size is a hint: the file may grow or shrink while it is read, and some report none.
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(file->size()) + 1);
  std::size_t used = 0;
  while (true) {
    if (used == bytes.size()) {
      if (used > cap) return std::unexpected(failed(ReadFailure::too_large));
      bytes.resize(std::min(cap + 1, std::max<std::size_t>(used * 2, 4096)));
    }
    const ssize_t n = ::read(file->fd(), bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failed(ReadFailure::unreadable, errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > cap) return std::unexpected(failed(ReadFailure::too_large));
  bytes.resize(used);
  return bytes;
}

}  // namespace velto::files
