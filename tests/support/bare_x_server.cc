/*
 * Runs Xvfb as a child process and reads the display number it reports through a pipe. The
 * constructor blocks until that number has come, so tests can connect as soon as it returns; a
 * failed start leaves the display empty instead of throwing. The destructor ends the child and
 * waits for it, so no zombie remains.
 */
#include "support/bare_x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace velto::testing {

BareXServer::BareXServer(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return;
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::string write_fd = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xvfb", "-displayfd", write_fd, "-screen", "0", screen, "-nolisten", "tcp"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go: while it is open, a server that died early would
  // never show as end of file.
  close(fds[1]);
  if (spawned != 0) {
    pid_ = -1;
    close(fds[0]);
    return;
  }
  // The server writes its display number once it accepts clients.
  std::string number;
  pollfd fd{fds[0], POLLIN, 0};
  while (poll(&fd, 1, 10000) > 0) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

BareXServer::~BareXServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

}  // namespace velto::testing
