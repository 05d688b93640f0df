/*
 * Runs the bus daemon and the watcher as child processes and learns from a pipe on each one's
 * standard output when it is up. The bus must come first, since the watcher gets its address
 * through the environment. A failed start shows as an empty address or as ready() being false, not
 * as an exception.
 */
#include "support/session_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

extern char** environ;

namespace velto::testing {
namespace {

// Everything may talk to everything: the bus holds only the test's own processes.
constexpr const char* kBusConfig = R"XML(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:dir=@FOLDER@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)XML";

// Returns -1 on failure, which stop() ignores. `args` is taken by value because argv needs
// writable strings that live through the call.
pid_t spawn(std::vector<std::string> args, posix_spawn_file_actions_t* actions, char** env) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), env) != 0) return -1;
  return pid;
}

// The guard matters: kill() with 0 or -1 would signal a whole group of processes. Waiting reaps
// the child, so none is left as a zombie.
void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

SessionBus::SessionBus() {
  std::string config = kBusConfig;
  config.replace(config.find("@FOLDER@"), 8, folder_.path().string());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(folder_ / "bus.conf") << config;

  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy made on its standard output
  // stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Without forking, pid_ is the daemon itself, the process that stop() must reach.
  pid_ = spawn({"dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(), "--nofork", "--print-address=1"},
               &actions, environ);
  posix_spawn_file_actions_destroy(&actions);
  // With our write end closed, a daemon that exits early gives end of file instead of a full
  // time-out.
  close(fds[1]);
  // The daemon prints its address once it accepts connections.
  std::string line;
  pollfd fd{fds[0], POLLIN, 0};
  // The ten seconds apply to each wait for a byte, not to the whole line.
  while (pid_ > 0 && poll(&fd, 1, 10000) > 0) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  close(fds[0]);
  address_ = line;
}

SessionBus::~SessionBus() { stop(pid_); }

StatusNotifierWatcher::StatusNotifierWatcher(const SessionBus& bus, bool host_registered) {
  if (bus.address().empty()) return;
  std::vector<std::string> env_texts;
  for (char** entry = environ; *entry; ++entry) {
    if (std::string_view(*entry).starts_with("DBUS_SESSION_BUS_ADDRESS=")) continue;
    env_texts.emplace_back(*entry);
  }
  env_texts.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
  std::vector<char*> env;
  // Pointers are taken once env_texts is complete, as growing it could move the strings.
  for (auto& text : env_texts) env.push_back(text.data());
  env.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<std::string> args = {VELTO_STATUS_NOTIFIER_WATCHER_PATH};
  if (!host_registered) args.emplace_back("--no-host");
  pid_ = spawn(args, &actions, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  output_ = LineReader(fds[0]);
  if (pid_ > 0) ready_ = output_.read_line(std::chrono::steady_clock::now() + std::chrono::seconds(10)) == "ready";
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
  stop(pid_);
}

std::optional<StatusNotifierWatcher::Item> StatusNotifierWatcher::next_item(std::chrono::milliseconds timeout) {
  // One deadline covers all reads, so skipped lines don't extend the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto line = output_.read_line(deadline)) {
    if (!line->starts_with("item ")) continue;
    // "item " takes 5 characters: in "item :1.5 /A" the next space is at 9, giving ":1.5" and
    // "/A".
    auto space = line->find(' ', 5);
    if (space == std::string::npos) continue;
    return Item{line->substr(5, space - 5), line->substr(space + 1)};
  }
  return std::nullopt;
}

}  // namespace velto::testing
