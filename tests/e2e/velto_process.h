// Starts the real velto binary for a whole-program test: its home, configuration and data folders
// under a test folder, start-up report lines on, standard output and error read through a pipe.
// The process is ended (SIGTERM, then SIGKILL) when the fixture goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velto::testing {

class VeltoProcess {
 public:
  VeltoProcess(const std::filesystem::path& home, std::vector<std::string> args = {},
               std::vector<std::string> extra_env = {})
      : VeltoProcess(VELTO_BINARY, home, std::move(args), std::move(extra_env)) {}

  // Another copy of the program, such as the one its installer put into a folder.
  VeltoProcess(const std::string& binary, const std::filesystem::path& home, std::vector<std::string> args,
               std::vector<std::string> extra_env) {
    std::filesystem::create_directories(home);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      if (chdir(home.c_str()) != 0) _exit(126);
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
      setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      setenv("TMPDIR", (home / "tmp").c_str(), 1);
      setenv("VELTO_STARTUP_REPORT", "1", 1);
      for (const auto& entry : extra_env) putenv(const_cast<char*>(entry.c_str()));
      std::filesystem::create_directories(home / "tmp");
      std::vector<char*> argv{const_cast<char*>(binary.c_str())};
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    fd_ = fds[0];
  }

  ~VeltoProcess() {
    stop();
    if (fd_ >= 0) close(fd_);
  }

  pid_t pid() const { return pid_; }
  // Everything the program wrote so far. Reading all that waits keeps a program that logs fast from
  // blocking on a full pipe.
  const std::string& output() {
    for (std::size_t before = output_.size() + 1; before != output_.size();) {
      before = output_.size();
      drain(std::chrono::milliseconds(0));
    }
    return output_;
  }

  // Waits until a line of output begins with `prefix`; the line, or nullopt at the timeout.
  std::optional<std::string> wait_for_line(std::string_view prefix,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return wait_for(prefix, timeout, true);
  }
  // The same for a line that holds `text` anywhere (page console lines carry their source first).
  std::optional<std::string> wait_for_text(std::string_view text,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return wait_for(text, timeout, false);
  }

 private:
  std::optional<std::string> wait_for(std::string_view prefix, std::chrono::milliseconds timeout, bool at_start) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      std::size_t start = 0;
      while (start < output_.size()) {
        std::size_t end = output_.find('\n', start);
        if (end == std::string::npos) break;
        std::string_view line(output_.data() + start, end - start);
        if (at_start ? line.starts_with(prefix) : line.find(prefix) != std::string_view::npos) return std::string(line);
        start = end + 1;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (!drain(left)) return std::nullopt;
    }
  }


 public:
  // Waits for the process to end; its exit code, or nullopt at the timeout or on a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    if (exited_) return exit_code_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
        drain(std::chrono::milliseconds(0));
        return exit_code_;
      }
      drain(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  void stop() {
    if (pid_ <= 0 || exited_) return;
    // The program ends its runs on SIGTERM before it exits; killed outright it could leave a button
    // of the test server held down for the tests after this one.
    kill(pid_, SIGTERM);
    if (!wait_exit(std::chrono::seconds(15))) {
      kill(pid_, SIGKILL);
      wait_exit(std::chrono::seconds(3));
    }
  }

 private:
  // Reads what is there, waiting up to `timeout` for something; false once the pipe is closed.
  bool drain(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready <= 0) return ready == 0;
    char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
      close(fd_);
      fd_ = -1;
      return false;
    }
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
  bool exited_ = false;
  std::optional<int> exit_code_;
};

}  // namespace velto::testing
