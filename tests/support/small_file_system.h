// A small, full file system for tests of what a full disk does: a tmpfs of a few pages mounted on a
// folder in a mount namespace of the test process's own (so nothing outlives the process), then
// filled until the system says there is no space left. Mounting needs root (CI runs as root); where
// it is not permitted, `skip_reason()` says why and the test skips. Call it before the process
// starts a thread: a process with threads cannot take a namespace of its own.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velto::testing {

class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::filesystem::path& folder, std::size_t bytes = 64 * 1024) : folder_(folder) {
    std::filesystem::create_directories(folder);
    if (::unshare(CLONE_NEWNS) != 0) {
      reason_ = std::string("cannot take a mount namespace of our own: ") + std::strerror(errno);
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      reason_ = std::string("cannot make the mounts private: ") + std::strerror(errno);
      return;
    }
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  std::optional<std::string> skip_reason() const { return reason_; }

  // Writes a filler file until the system refuses more; true when it refused with ENOSPC.
  bool fill() {
    int fd = ::open((folder_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<char> block(4096, 'x');
    int error = 0;
    for (;;) {
      ssize_t n = ::write(fd, block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = errno;
        break;
      }
    }
    ::close(fd);
    return error == ENOSPC;
  }

  // Frees the filler again.
  void empty() { std::filesystem::remove(folder_ / ".filler"); }

 private:
  std::filesystem::path folder_;
  std::optional<std::string> reason_;
  bool mounted_ = false;
};

}  // namespace velto::testing
