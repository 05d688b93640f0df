#include "framework/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

namespace velto::framework {
namespace {

// A later start's message is small; anything larger is not ours.
constexpr std::uint32_t kMaxMessageBytes = 1 << 20;

std::string errno_text(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

socklen_t fill_address(sockaddr_un& address, const std::string& name) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL, then the name, with no trailing NULs counted in the length.
  std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

void set_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Sends cwd and argv, NUL-separated, behind a 4-byte length; true once the primary acknowledged.
bool forward(int fd, const std::vector<std::string>& argv, const std::string& cwd) {
  std::string body = cwd;
  body.push_back('\0');
  for (const auto& arg : argv) {
    body += arg;
    body.push_back('\0');
  }
  auto length = static_cast<std::uint32_t>(body.size());
  char ack = 0;
  return write_all(fd, reinterpret_cast<const char*>(&length), sizeof length) &&
         write_all(fd, body.data(), body.size()) && read_all(fd, &ack, 1) && ack == 1;
}

}  // namespace

SingleInstanceLock::SingleInstanceLock(SingleInstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

SingleInstanceLock::~SingleInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string single_instance_socket_name(std::string_view identifier, unsigned uid, std::string_view display) {
  return std::string(identifier) + ".instance-" + std::to_string(uid) + "-" + std::string(display);
}

std::expected<InstanceMessage, std::string> SingleInstanceLock::accept_one() {
  int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return std::unexpected(errno_text("accept4"));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{peer};

  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::unexpected(errno_text("getsockopt(SO_PEERCRED)"));
  }
  if (credentials.uid != ::getuid()) {
    return std::unexpected("refused a start of another user (uid " + std::to_string(credentials.uid) + ")");
  }
  // The event loop waits here, so a peer that stalls must not hold it for long.
  set_timeout(peer, std::chrono::seconds(1));
  std::uint32_t length = 0;
  if (!read_all(peer, reinterpret_cast<char*>(&length), sizeof length)) {
    return std::unexpected(std::string("the later start sent no message"));
  }
  if (length > kMaxMessageBytes) {
    return std::unexpected("the later start's message is too large (" + std::to_string(length) + " bytes)");
  }
  std::string body(length, '\0');
  if (!read_all(peer, body.data(), body.size())) {
    return std::unexpected(std::string("the later start's message was cut short"));
  }
  InstanceMessage message;
  message.pid = credentials.pid;
  std::size_t start = 0;
  bool first = true;
  while (start < body.size()) {
    std::size_t end = body.find('\0', start);
    if (end == std::string::npos) return std::unexpected(std::string("the later start's message is malformed"));
    std::string part = body.substr(start, end - start);
    if (first) {
      message.cwd = std::move(part);
      first = false;
    } else {
      message.argv.push_back(std::move(part));
    }
    start = end + 1;
  }
  if (first) return std::unexpected(std::string("the later start's message is malformed"));
  char ack = 1;
  write_all(peer, &ack, 1);
  return message;
}

std::expected<std::optional<SingleInstanceLock>, std::string> claim_single_instance(std::string_view identifier,
                                                                                    const std::vector<std::string>& argv,
                                                                                    const std::string& cwd) {
  sockaddr_un address{};
  const char* display = std::getenv("DISPLAY");
  socklen_t length = fill_address(address, single_instance_socket_name(identifier, ::getuid(), display ? display : ""));
  std::string last_error;
  // A primary that has bound but not yet listened refuses connections; a primary that just died
  // frees the name. Both settle within a few rounds.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text("socket"));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
      if (::listen(fd, 16) == 0) return std::optional<SingleInstanceLock>(SingleInstanceLock(fd));
      last_error = errno_text("listen");
      ::close(fd);
      return std::unexpected(last_error);
    }
    if (errno != EADDRINUSE) {
      last_error = errno_text("bind");
      ::close(fd);
      return std::unexpected(last_error);
    }
    set_timeout(fd, std::chrono::seconds(2));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
      bool sent = forward(fd, argv, cwd);
      ::close(fd);
      if (sent) return std::optional<SingleInstanceLock>();
      last_error = "the running instance did not acknowledge the start";
    } else {
      last_error = errno_text("connect");
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::unexpected("could not reach the running instance: " + last_error);
}

}  // namespace velto::framework
