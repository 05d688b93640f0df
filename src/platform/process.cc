#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

extern char** environ;

namespace velto::platform {

namespace {

std::string error_text(int error) { return std::strerror(error); }

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// execvp's lookup, done before forking: after fork only async-signal-safe calls are allowed, and a
// program that is not there should be reported like any other start failure.
std::expected<std::string, int> find_program(const std::string& program) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) {
    if (is_executable_file(program)) return program;
    return std::unexpected(::access(program.c_str(), F_OK) == 0 ? EACCES : ENOENT);
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  int error = ENOENT;
  while (true) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (::access(candidate.c_str(), F_OK) == 0) error = EACCES;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::unexpected(error);
}

void write_errno(int fd, int error) {
  while (::write(fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<void, std::string> start_detached(const std::string& program, const std::vector<std::string>& arguments) {
  auto path = find_program(program);
  if (!path) return std::unexpected(error_text(path.error()));

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // The grandchild reports a failed exec through this pipe; a successful exec closes it unwritten.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(error_text(errno));

  // Fork twice: the middle process ends at once and is reaped here, so the program is adopted by
  // init and never becomes a zombie of ours. Between fork and exec only async-signal-safe calls.
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(error_text(error));
  }
  if (middle == 0) {
    ::close(report[0]);
    const pid_t program_pid = ::_Fork();
    if (program_pid < 0) {
      write_errno(report[1], errno);
      ::_exit(1);
    }
    if (program_pid == 0) {
      ::setsid();
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      ::execve(path->c_str(), argv.data(), environ);
      write_errno(report[1], errno);
      ::_exit(127);
    }
    ::_exit(0);
  }

  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof exec_error)) return std::unexpected(error_text(exec_error));
  return {};
}

}  // namespace velto::platform
