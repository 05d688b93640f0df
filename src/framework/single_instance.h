// One running instance per user and display: the first process claims an abstract Unix socket
// named after the application, the user and the X display (a start on another display must not
// bring up windows on the first one's); a later process hands its arguments and working directory to it and
// ends. Abstract names need no file, vanish with the process (so a crash leaves nothing stale) and
// do not depend on $XDG_RUNTIME_DIR. Peers of another user are refused (SO_PEERCRED).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace velto::framework {

// What a later start sent to the running instance.
struct InstanceMessage {
  std::vector<std::string> argv;
  std::string cwd;
  pid_t pid = 0;
};

class SingleInstanceLock {
 public:
  SingleInstanceLock(SingleInstanceLock&& other) noexcept;
  SingleInstanceLock& operator=(SingleInstanceLock&&) = delete;
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  ~SingleInstanceLock();

  // The listening socket; readable when a later start is waiting to be accepted.
  int fd() const { return fd_; }

  // Accepts one waiting start and reads its message, acknowledging it. An error names what failed
  // (a peer of another user, a malformed or oversized message, a peer that went silent for a second).
  std::expected<InstanceMessage, std::string> accept_one();

 private:
  friend std::expected<std::optional<SingleInstanceLock>, std::string> claim_single_instance(
      std::string_view, const std::vector<std::string>&, const std::string&);
  explicit SingleInstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The abstract socket name (without the leading NUL) for `identifier`, the user `uid` and the
// display name `display` (empty when there is none).
std::string single_instance_socket_name(std::string_view identifier, unsigned uid, std::string_view display);

// Claims the instance lock of `identifier` for the calling user and $DISPLAY. Answers the lock when this process is the first; answers
// nullopt when a running instance took `argv` and `cwd` (this process should then end with 0); an
// error when neither could be done within about two seconds.
std::expected<std::optional<SingleInstanceLock>, std::string> claim_single_instance(std::string_view identifier,
                                                                                    const std::vector<std::string>& argv,
                                                                                    const std::string& cwd);

}  // namespace velto::framework
