#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

// -1 until keep_new_files_private ran.
std::atomic<int> started_mask{-1};

// In a forked child, before exec: only async-signal-safe calls.
void prepare_child(mode_t mask) {
  ::umask(mask);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
}

// The exec error the child wrote into the pipe before it ended; 0 once exec closed the pipe unwritten.
int read_exec_error(int fd) {
  int exec_error = 0;
  ssize_t got;
  while ((got = ::read(fd, &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return got == static_cast<ssize_t>(sizeof exec_error) ? exec_error : 0;
}

}  // namespace

void keep_new_files_private() {
  const mode_t started = ::umask(077);
  int unset = -1;
  // A second call keeps the first one's mask, which is the one the process was started with.
  started_mask.compare_exchange_strong(unset, static_cast<int>(started));
}

mode_t started_file_mask() {
  const int kept = started_mask.load();
  if (kept >= 0) return static_cast<mode_t>(kept);
  const mode_t current = ::umask(022);
  ::umask(current);
  return current;
}

std::expected<pid_t, std::string> start_child(const std::string& program, const std::vector<std::string>& arguments,
                                              bool new_session) {
  auto path = find_program(program);
  if (!path) return std::unexpected("cannot start " + program + ": " + error_text(path.error()));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const mode_t mask = started_file_mask();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected("cannot start " + program + ": " + error_text(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected("cannot start " + program + ": " + error_text(error));
  }
  if (child == 0) {
    ::close(report[0]);
    prepare_child(mask);
    if (new_session) ::setsid();
    ::execve(path->c_str(), argv.data(), environ);
    write_errno(report[1], errno);
    ::_exit(127);
  }
  ::close(report[1]);
  if (const int exec_error = read_exec_error(report[0]); exec_error != 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected("cannot start " + program + ": " + error_text(exec_error));
  }
  return child;
}

std::expected<void, std::string> start_detached(const std::string& program, const std::vector<std::string>& arguments) {
  auto path = find_program(program);
  if (!path) return std::unexpected(error_text(path.error()));

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const mode_t mask = started_file_mask();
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
      prepare_child(mask);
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
  if (const int exec_error = read_exec_error(report[0]); exec_error != 0) return std::unexpected(error_text(exec_error));
  return {};
}

}  // namespace velto::platform
