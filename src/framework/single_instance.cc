/*
 * Lets one process per folder and name be the running instance, and passes the arguments of later
 * starts to it. claim_single_instance tries to lock a file: the winner binds a Unix socket beside
 * it, while a loser connects to that socket, sends its working folder and arguments, and waits for
 * a one-byte acknowledgement. The winner gives its SingleInstanceLock to a SingleInstanceServer,
 * whose single thread polls the socket and the open connections and runs both callbacks. Each side
 * compares the other's user id with its own before message bytes are sent or read.
 */
#include "framework/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

namespace velto::framework {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A later start's message is small; anything larger is not ours.
constexpr std::uint32_t kMaxMessageBytes = 1 << 20;
// The length travels in the machine's own byte order, which suits both ends because a Unix socket
// joins processes of one machine.
constexpr std::size_t kLengthBytes = sizeof(std::uint32_t);

// Reads errno, so it has to run before any cleanup call that could change it; callers that close
// or unlink by hand build the text first.
std::string errno_text(const std::string& call) { return call + ": " + std::strerror(errno); }

// Closes the descriptor on every early return. release() hands it to a longer-lived owner and
// leaves -1, which the destructor skips.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::expected<sockaddr_un, std::string> address_of(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = socket.native();
  // The test is ">=" because the terminating NUL needs a byte too: with the 108-byte sun_path of
  // Linux, 107 characters fit and 108 do not.
  if (text.size() >= sizeof address.sun_path) {
    return std::unexpected("the instance socket's path is too long for a Unix socket: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Splits the time into whole seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
// Afterwards a blocking call on the socket fails with EAGAIN instead of waiting without end.
void set_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// send may take only part of the data, so the loop moves on by what was taken. MSG_NOSIGNAL makes
// a closed peer an error here rather than a SIGPIPE that would end the process. A timeout also
// ends in false.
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

// For cwd "/a" and the arguments "x" and "yz" the body is 3 + 2 + 3 = 8 bytes, NULs included, and
// the result is the 4-byte length 8 followed by that body. The NUL after each part lets decode
// keep empty arguments.
std::string encode(const std::vector<std::string>& argv, const std::string& cwd) {
  std::string body = cwd;
  body.push_back('\0');
  for (const auto& arg : argv) {
    body += arg;
    body.push_back('\0');
  }
  auto length = static_cast<std::uint32_t>(body.size());
  return std::string(reinterpret_cast<const char*>(&length), kLengthBytes) + body;
}

// The body is the working folder, then each argument, each ended by a NUL.
std::expected<InstanceMessage, std::string> decode(std::string_view body, pid_t pid) {
  InstanceMessage message;
  message.pid = pid;
  std::size_t start = 0;
  bool first = true;
  while (start < body.size()) {
    std::size_t end = body.find('\0', start);
    if (end == std::string_view::npos) break;
    std::string part(body.substr(start, end - start));
    if (first) {
      message.cwd = std::move(part);
      first = false;
    } else {
      message.argv.push_back(std::move(part));
    }
    start = end + 1;
  }
  // first is still true when no NUL was found, as in an empty body. Bytes after the last NUL are
  // refused as well: "/a", NUL, "x" leaves start at 3 in a body of 4. A working folder with no
  // arguments is accepted.
  if (first || start != body.size()) return std::unexpected(std::string("the later start's message is malformed"));
  return message;
}

std::string describe_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

// The -1 left in other keeps its destructor from unlinking the socket file that now belongs to the
// new object.
SingleInstanceLock::SingleInstanceLock(SingleInstanceLock&& other) noexcept
    : listen_fd_(std::exchange(other.listen_fd_, -1)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      socket_path_(std::move(other.socket_path_)) {}

SingleInstanceLock::~SingleInstanceLock() {
  // The socket file goes while the lock is still held, so it never removes a successor's socket.
  if (listen_fd_ >= 0) {
    ::unlink(socket_path_.c_str());
    ::close(listen_fd_);
  }
  // Closing the descriptor gives up the flock. The lock file itself stays: if it were removed, one
  // process could hold the old file while another locked a new one of the same name.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// The name must be a single path component, so a display given as a path, such as "/run/x", turns
// into "_run_x".
std::string single_instance_socket_name(std::string_view identifier, std::string_view display) {
  std::string name = std::string(identifier) + ".instance-" + std::string(display);
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

// lstat does not follow a symlink, so a link fails the folder test even when it points to a
// suitable folder. The mask 077 covers the group and other bits: mode 0700 passes, while 0750
// leaves 050 and is refused.
std::expected<void, std::string> check_private_folder(const fs::path& folder, uid_t uid) {
  struct stat info{};
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(errno_text("cannot inspect " + folder.string()));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(folder.string() + " is not a folder");
  if (info.st_uid != uid) {
    return std::unexpected(folder.string() + " belongs to uid " + std::to_string(info.st_uid) + ", not to uid " +
                           std::to_string(uid));
  }
  if ((info.st_mode & 077) != 0) {
    return std::unexpected(folder.string() + " is open to other users (mode " + describe_mode(info.st_mode) + ")");
  }
  return {};
}

// mkdir reports EEXIST for a folder, a file or a link alike, so whatever already has the name goes
// through the same check as a new folder.
std::expected<void, std::string> make_private_folder(const fs::path& folder, uid_t uid) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(errno_text("cannot create " + folder.string()));
  }
  return check_private_folder(folder, uid);
}

std::expected<fs::path, std::string> single_instance_folder(const PathResolver& paths, std::string_view identifier,
                                                            uid_t uid) {
  if (auto run = paths.runtime_dir(); run && check_private_folder(*run, uid)) return *run;
  // The shared temporary folder's name can be taken by another user first. Then a folder in the
  // user's own data folder, where nobody else can plant a name, holds the socket; once made it is
  // taken first, so every later instance looks in the same place as the one that made it.
  std::optional<fs::path> own;
  // Stays empty when the data folder cannot be resolved; a failure in the temporary folder is then
  // final.
  if (auto data = paths.app_data_dir()) own = *data / "run";
  if (own && check_private_folder(*own, uid)) return *own;
  auto temp = paths.temp_dir();
  if (!temp) return std::unexpected(temp.error());
  fs::path folder = *temp / (std::string(identifier) + "-" + std::to_string(uid));
  auto made = make_private_folder(folder, uid);
  if (made) return folder;
  if (!own) return std::unexpected(made.error());
  std::error_code error;
  // Creates only the parents. The last folder is left to make_private_folder, which gives it mode
  // 0700 from the start.
  fs::create_directories(own->parent_path(), error);
  if (error) return std::unexpected(made.error() + "; cannot create " + own->parent_path().string() + ": " + error.message());
  if (auto mine = make_private_folder(*own, uid); !mine) return std::unexpected(made.error() + "; " + mine.error());
  return *own;
}

// The kernel supplies these credentials, not the peer. On a connected client socket they are those
// recorded when the other side called listen.
std::expected<void, std::string> check_instance_peer(int fd, uid_t uid) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::unexpected(errno_text("getsockopt(SO_PEERCRED)"));
  }
  if (credentials.uid != uid) {
    return std::unexpected("the instance socket is served by another user (uid " + std::to_string(credentials.uid) +
                           ")");
  }
  return {};
}

// The flag in HandOverFailure tells claim_single_instance whether another round can help. A failed
// connect or a missing acknowledgement may pass; a path that is too long, a failed socket call or
// a wrong user ends the attempt.
std::expected<void, HandOverFailure> hand_over_to_instance(const fs::path& socket, uid_t uid,
                                                           const std::vector<std::string>& argv,
                                                           const std::string& cwd) {
  auto address = address_of(socket);
  if (!address) return std::unexpected(HandOverFailure{false, address.error()});
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(HandOverFailure{false, errno_text("socket")});
  FdCloser closer(fd);
  set_timeout(fd, std::chrono::seconds(2));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::unexpected(HandOverFailure{true, errno_text("connect")});
  }
  // Nothing of ours goes to a listener that another user may have put there.
  if (auto peer = check_instance_peer(fd, uid); !peer) return std::unexpected(HandOverFailure{false, peer.error()});
  std::string message = encode(argv, cwd);
  char ack = 0;
  ssize_t got = 0;
  // When writing fails, got stays 0 and the case is reported like a missing acknowledgement. The
  // server sends its byte 1 only after it has decoded the whole message.
  if (write_all(fd, message.data(), message.size())) {
    do {
      got = ::recv(fd, &ack, 1, 0);
    } while (got < 0 && errno == EINTR);
  }
  if (got != 1 || ack != 1) {
    return std::unexpected(HandOverFailure{true, std::string("the running instance did not acknowledge the start")});
  }
  return {};
}

// Has three outcomes: a lock when this process is the first instance, an empty optional when the
// running instance acknowledged the arguments, and an error text when neither was reached.
std::expected<std::optional<SingleInstanceLock>, std::string> claim_single_instance(const fs::path& folder,
                                                                                    std::string_view name,
                                                                                    const std::vector<std::string>& argv,
                                                                                    const std::string& cwd) {
  fs::path socket_path = folder / std::string(name);
  fs::path lock_path = folder / (std::string(name) + ".lock");
  auto address = address_of(socket_path);
  if (!address) return std::unexpected(address.error());
  uid_t uid = ::getuid();
  std::string last_error;
  // A first instance that holds the lock but does not listen yet refuses connections, and one that
  // just ended frees the lock; both settle within a few rounds.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // O_CLOEXEC keeps a program started later from inheriting the descriptor and with it the lock.
    // O_NOFOLLOW refuses a symlink under this name.
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return std::unexpected(errno_text("cannot open " + lock_path.string()));
    // Closes the descriptor at the end of each round, so a start that waits does not keep the file
    // open while it sleeps.
    FdCloser lock_closer(lock_fd);
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // Only the lock's holder binds, so a socket file found here was left by an instance that died.
      if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(errno_text("cannot remove the stale " + socket_path.string()));
      }
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return std::unexpected(errno_text("socket"));
      FdCloser listen_closer(fd);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return std::unexpected(errno_text("bind " + socket_path.string()));
      }
      if (::listen(fd, 16) != 0) {
        // The closers only close descriptors, so the socket file that bind made is removed by
        // hand, while the lock is still held.
        std::string error = errno_text("listen");
        ::unlink(socket_path.c_str());
        return std::unexpected(error);
      }
      return std::optional<SingleInstanceLock>(
          SingleInstanceLock(listen_closer.release(), lock_closer.release(), socket_path));
    }
    // EWOULDBLOCK means that another process holds the lock, which is the case for handing over;
    // other errors are final.
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("flock " + lock_path.string()));
    auto sent = hand_over_to_instance(socket_path, uid, argv, cwd);
    if (sent) return std::optional<SingleInstanceLock>();
    if (!sent.error().retry) return std::unexpected(sent.error().text);
    last_error = sent.error().text;
    // The pauses of 100 rounds add up to about 2 s; a round that waits for an acknowledgement
    // takes longer.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::unexpected("could not reach the running instance: " + last_error);
}

// ---- the serving thread ----

namespace {

// A later start whose message is still coming in.
struct Pending {
  // Not closed by a destructor: whatever removes an entry from the queue closes this first.
  int fd = -1;
  pid_t pid = 0;
  // Set once on accept and not extended by arriving bytes, so a slow trickle does not keep a
  // connection open.
  Clock::time_point deadline;
  // The length prefix and as much of the body as has come in.
  std::string received;
};

}  // namespace

// The listening socket is made non-blocking because serve accepts until nothing is left; a
// blocking accept would hold up the thread there. The lock is taken by value, so on failure its
// destructor removes the socket file and frees the lock.
std::expected<std::unique_ptr<SingleInstanceServer>, std::string> SingleInstanceServer::start(
    SingleInstanceLock lock, OnMessage on_message, OnRefused on_refused, InstanceServerOptions options) {
  int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) return std::unexpected(errno_text("eventfd"));
  int flags = ::fcntl(lock.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(lock.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
    std::string error = errno_text("fcntl(O_NONBLOCK)");
    ::close(wake_fd);
    return std::unexpected(error);
  }
  return std::unique_ptr<SingleInstanceServer>(new SingleInstanceServer(
      std::move(lock), wake_fd, std::move(on_message), std::move(on_refused), std::move(options)));
}

// The thread starts inside the initialiser list, so each member that serve uses has to be declared
// before thread_ in the class.
SingleInstanceServer::SingleInstanceServer(SingleInstanceLock lock, int wake_fd, OnMessage on_message,
                                           OnRefused on_refused, InstanceServerOptions options)
    : lock_(std::move(lock)),
      wake_fd_(wake_fd),
      on_message_(std::move(on_message)),
      on_refused_(std::move(on_refused)),
      options_(std::move(options)),
      thread_([this](std::stop_token stop) { serve(std::move(stop)); }) {}

// The thread is joined before wake_fd_ is closed, since the stop callback writes to it and serve
// polls it. Both callbacks run on that thread, so neither may destroy the server: it would be
// joining itself.
SingleInstanceServer::~SingleInstanceServer() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  ::close(wake_fd_);
}

// Adds 1 to the eventfd's counter, which makes it readable and ends a poll in progress.
void SingleInstanceServer::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void SingleInstanceServer::serve(std::stop_token stop) {
  // Runs on the thread that requests the stop, or at once if the stop came first. Without it a
  // poll with no open connection would never notice the request.
  std::stop_callback wake_on_stop(stop, [this] { wake(); });
  std::deque<Pending> pending;  // oldest first
  // The entry is gone before on_refused_ runs, so a caller must not use a reference to it
  // afterwards and has to continue with the next index.
  auto drop = [&](std::size_t index, const std::string& reason) {
    ::close(pending[index].fd);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));
    on_refused_(reason);
  };
  const std::string late = "the later start's message did not arrive whole within " +
                           std::to_string(options_.deadline.count()) + " ms";

  while (!stop.stop_requested()) {
    // Slot 0 is the wake descriptor, slot 1 the listening socket, and slot 2 + i belongs to
    // pending[i]. The list is rebuilt each round because entries come and go.
    std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}, {lock_.fd(), POLLIN, 0}};
    for (const auto& p : pending) fds.push_back({p.fd, POLLIN, 0});
    int timeout = -1;
    if (!pending.empty()) {
      auto first = std::min_element(pending.begin(), pending.end(),
                                    [](const Pending& a, const Pending& b) { return a.deadline < b.deadline; });
      // Rounded up: with 0.4 ms left, a timeout of 0 would make the loop spin until the deadline
      // had passed. A deadline already behind gives a negative value, which is clamped to 0.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(first->deadline - options_.now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    // After EINTR the round goes on with all revents still 0, so only the deadlines are looked at.
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      on_refused_(errno_text("poll"));
      break;
    }
    if (fds[0].revents & POLLIN) {
      // Reading resets the counter; otherwise the next poll would return immediately.
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t read_bytes = ::read(wake_fd_, &count, sizeof count);
    }
    if (stop.stop_requested()) break;

    // Read what the open connections sent, back to front so that dropping one keeps the indices
    // of those still to look at.
    for (std::size_t i = pending.size(); i-- > 0;) {
      if ((fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Pending& p = pending[i];
      // Asks for no more than the current part needs: with 1 byte received, 3 more of the prefix;
      // with 6 bytes received and a length of 8, 4 + 8 - 6 = 6. The min keeps the subtraction from
      // wrapping once the prefix is complete.
      std::size_t want = kLengthBytes - std::min(p.received.size(), kLengthBytes);
      if (want == 0) {
        std::uint32_t length = 0;
        std::memcpy(&length, p.received.data(), kLengthBytes);
        want = kLengthBytes + length - p.received.size();
      }
      char buffer[4096];
      // Takes at most 4096 bytes per connection and round, so a long message is spread over
      // several rounds and the others get their turn.
      ssize_t n = ::recv(p.fd, buffer, std::min(want, sizeof buffer), MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        drop(i, errno_text("reading the later start's message"));
        continue;
      }
      // want is never 0 here, because a complete message leaves the queue in the round that
      // completes it. A result of 0 therefore means that the peer closed its end.
      if (n == 0) {
        drop(i, p.received.empty() ? "the later start sent no message" : "the later start's message was cut short");
        continue;
      }
      p.received.append(buffer, static_cast<std::size_t>(n));
      if (p.received.size() < kLengthBytes) continue;
      std::uint32_t length = 0;
      std::memcpy(&length, p.received.data(), kLengthBytes);
      // Tested as soon as the prefix is in, before further body bytes are read. 1048576 bytes are
      // still accepted, 1048577 are not.
      if (length > kMaxMessageBytes) {
        drop(i, "the later start's message is too large (" + std::to_string(length) + " bytes)");
        continue;
      }
      if (p.received.size() < kLengthBytes + length) continue;
      auto message = decode(std::string_view(p.received).substr(kLengthBytes), p.pid);
      if (!message) {
        drop(i, message.error());
        continue;
      }
      // Sent before on_message_ runs, so the later start need not wait for the handler. The value
      // 1 is what hand_over_to_instance looks for.
      char ack = 1;
      ::send(p.fd, &ack, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
      ::close(p.fd);
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
      on_message_(std::move(*message));
    }

    // Comes after the reading, so a message completed in this round still counts even if its
    // deadline has just passed.
    auto now = options_.now();
    for (std::size_t i = pending.size(); i-- > 0;) {
      if (pending[i].deadline <= now) drop(i, late);
    }

    // New connections last, so that they wait for their own poll round.
    if (fds[1].revents & POLLIN) {
      while (true) {
        // The flags are given here because on Linux an accepted socket does not inherit O_NONBLOCK
        // from the listening one.
        int peer = ::accept4(lock_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) {
          // ECONNABORTED concerns one connection that was given up before it was accepted; others
          // may still be queued.
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (errno != EAGAIN && errno != EWOULDBLOCK) on_refused_(errno_text("accept4"));
          break;
        }
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
          std::string error = errno_text("getsockopt(SO_PEERCRED)");
          ::close(peer);
          on_refused_(error);
          continue;
        }
        if (credentials.uid != ::getuid()) {
          ::close(peer);
          on_refused_("refused a start of another user (uid " + std::to_string(credentials.uid) + ")");
          continue;
        }
        // The oldest has had the most time: a real start sends its message as soon as it connects.
        if (pending.size() >= std::max<std::size_t>(options_.max_open, 1)) {
          drop(0, "dropped a later start that had not finished its message, to make room for a newer one");
        }
        pending.push_back(Pending{peer, credentials.pid, options_.now() + options_.deadline, {}});
      }
    }
  }
  // Connections still open at the stop are closed without a call to on_refused_.
  for (auto& p : pending) ::close(p.fd);
}

}  // namespace velto::framework
