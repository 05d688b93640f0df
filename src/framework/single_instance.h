// One running instance per user and display. The first process takes a lock file and listens on a
// Unix socket beside it, in a folder that only the user may enter; a later process checks that the
// listener runs as the same user, hands it its arguments and working directory, and ends. The first
// process reads those messages on a thread of its own (SingleInstanceServer), each under one
// deadline, so no later start, however slow or silent, can hold up the event loop.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/paths.h"

namespace velto::framework {

// What a later start sent to the running instance.
struct InstanceMessage {
  std::vector<std::string> argv;
  std::string cwd;
  pid_t pid = 0;
};

// Held by the first instance for its life: the lock file (flock) and the listening socket. Going
// away removes the socket file and frees the name for the next start.
class SingleInstanceLock {
 public:
  SingleInstanceLock(SingleInstanceLock&& other) noexcept;
  SingleInstanceLock& operator=(SingleInstanceLock&&) = delete;
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  ~SingleInstanceLock();

  // The listening socket.
  int fd() const { return listen_fd_; }

 private:
  friend std::expected<std::optional<SingleInstanceLock>, std::string> claim_single_instance(
      const std::filesystem::path&, std::string_view, const std::vector<std::string>&, const std::string&);
  SingleInstanceLock(int listen_fd, int lock_fd, std::filesystem::path socket_path)
      : listen_fd_(listen_fd), lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}
  int listen_fd_ = -1;
  int lock_fd_ = -1;
  std::filesystem::path socket_path_;
};

// The socket's file name in the instance folder for `identifier` and the display name `display`
// (empty when there is none). A start on another display must not bring up windows on the first
// one's, so the display is part of the name.
std::string single_instance_socket_name(std::string_view identifier, std::string_view display);

// Answers `folder` when it is a real folder (not a link) owned by `uid` that no other user may
// read, write or enter; otherwise an error naming the folder and what is wrong with it.
std::expected<void, std::string> check_private_folder(const std::filesystem::path& folder, uid_t uid);

// Creates `folder` with mode 0700 when it is missing, then checks it as check_private_folder does;
// a folder that was already there is never loosened or taken over.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder, uid_t uid);

// Where the instance socket of `identifier` lives for the user `uid`: $XDG_RUNTIME_DIR when it is
// set and private to the user, else "<temp folder>/<identifier>-<uid>", created private when
// missing. Error when that fallback exists but is not a private folder of the user.
std::expected<std::filesystem::path, std::string> single_instance_folder(const PathResolver& paths,
                                                                         std::string_view identifier, uid_t uid);

// Answers an error unless the peer of the connected socket `fd` runs as `uid`.
std::expected<void, std::string> check_instance_peer(int fd, uid_t uid);

// Why a hand-over to a running instance failed; `retry` when trying again may help (no listener
// yet, or one that went away during the hand-over).
struct HandOverFailure {
  bool retry = false;
  std::string text;
};

// Connects to the instance socket `socket`, checks that its listener runs as `uid` before sending
// anything, then sends `cwd` and `argv` and waits (about two seconds at most) for the acknowledgement.
std::expected<void, HandOverFailure> hand_over_to_instance(const std::filesystem::path& socket, uid_t uid,
                                                           const std::vector<std::string>& argv,
                                                           const std::string& cwd);

// Claims the instance named `name` in `folder` (a private folder of the calling user). Answers the
// lock when this process is the first; nullopt when a running instance took `argv` and `cwd` (this
// process should then end with 0); an error when the folder or the socket cannot be used, when the
// listener runs as another user, or when no running instance could be reached within about two seconds.
std::expected<std::optional<SingleInstanceLock>, std::string> claim_single_instance(const std::filesystem::path& folder,
                                                                                    std::string_view name,
                                                                                    const std::vector<std::string>& argv,
                                                                                    const std::string& cwd);

struct InstanceServerOptions {
  // The time a later start has, from its connection, to send its whole message.
  std::chrono::milliseconds deadline{1000};
  // Connections whose message is still coming; the oldest is dropped to make room for a new one.
  std::size_t max_open = 4;
  // The clock the deadlines are measured on; tests inject their own and call wake() after moving it.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// Serves the lock's socket on a thread of its own. `on_message` gets each whole message from a
// later start of the same user, `on_refused` the reason for each connection dropped without one
// (another user's, a malformed or late message, one pushed out by the cap);
// both are called on the serving thread, which hands the work on to where it belongs.
class SingleInstanceServer {
 public:
  using OnMessage = std::function<void(InstanceMessage)>;
  using OnRefused = std::function<void(const std::string&)>;

  // Starts serving; an error when the thread's wake-up channel cannot be made.
  static std::expected<std::unique_ptr<SingleInstanceServer>, std::string> start(SingleInstanceLock lock,
                                                                                 OnMessage on_message,
                                                                                 OnRefused on_refused,
                                                                                 InstanceServerOptions options = {});
  // Stops the thread, closes every open connection, joins, then releases the lock.
  ~SingleInstanceServer();
  SingleInstanceServer(const SingleInstanceServer&) = delete;
  SingleInstanceServer& operator=(const SingleInstanceServer&) = delete;

  // Makes the thread read its clock again (after an injected clock moved).
  void wake();

 private:
  SingleInstanceServer(SingleInstanceLock lock, int wake_fd, OnMessage on_message, OnRefused on_refused,
                       InstanceServerOptions options);
  void serve(std::stop_token stop);

  SingleInstanceLock lock_;
  int wake_fd_;
  OnMessage on_message_;
  OnRefused on_refused_;
  InstanceServerOptions options_;
  std::jthread thread_;  // last: it stops and joins before the members it uses go
};

}  // namespace velto::framework
