/*
 * Starts the helper program as a child process, with one pipe into its standard input and one from
 * its standard output, and talks to it in lines: commands go down, JSON events come back. The
 * constructor turns the options into arguments and waits for the "ready" event, whose window id
 * marks success. wait_for, read_until and drain consume the same stream, so an event that one of
 * them skips is gone for later calls. close() shuts both pipes before it waits for the child, and
 * the destructor goes through it.
 */
#include "support/x_test_window.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace velto::testing {

std::string XTestWindow::executable() { return VELTO_X_TEST_WINDOW_PATH; }

XTestWindow::XTestWindow(XTestWindowOptions options) : options_(std::move(options)) {
  char colour[16];
  // The mask leaves at most six digits, which the helper reads as hexadecimal: 0xff336699 becomes
  // "336699".
  std::snprintf(colour, sizeof colour, "%06x", options_.color & 0xffffffu);
  std::string geometry = std::to_string(options_.width) + "x" + std::to_string(options_.height) + "+" +
                         std::to_string(options_.x) + "+" + std::to_string(options_.y);
  std::vector<std::string> args = {executable(), "--name", options_.name, "--class", options_.klass,
                                   "--title", options_.title, "--geometry", geometry, "--color", colour};
  if (!options_.display.empty()) args.insert(args.end(), {"--display", options_.display});
  if (!options_.png.empty()) args.insert(args.end(), {"--png", options_.png});
  // One positive side is enough. The helper takes the larger of picture and canvas on each axis,
  // so "400x0" widens the window and keeps the picture's height.
  if (options_.canvas_width > 0 || options_.canvas_height > 0) {
    args.insert(args.end(),
                {"--canvas", std::to_string(options_.canvas_width) + "x" + std::to_string(options_.canvas_height)});
  }
  if (!options_.set_pid) args.emplace_back("--no-pid");
  if (options_.report_motion) args.emplace_back("--motion");
  if (options_.transient_for != 0) args.insert(args.end(), {"--transient-for", std::to_string(options_.transient_for)});
  // These pointers lead into the strings of `args`, which must not change or go away before the
  // spawn.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int to_child[2], from_child[2];
  // Without O_CLOEXEC the child would inherit the writing end of its own input pipe and never see
  // that input close. The copies that dup2 makes for it do not carry the flag.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  stdin_fd_ = to_child[1];
  output_ = LineReader(from_child[0]);
  // The pipe ends are already stored, so close() releases them after a failed spawn too; the pid
  // of -1 keeps it from waiting for a child.
  if (spawned != 0) {
    pid_ = -1;
    return;
  }
  if (auto ready = wait_for_event("ready", std::chrono::seconds(10))) {
    window_ = (*ready)["window"].get<std::uint64_t>();
  }
}

XTestWindow::~XTestWindow() {
  close();
}

void XTestWindow::close() {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);  // the helper ends when its standard input closes
    stdin_fd_ = -1;
  }
  // A helper whose reports were left unread may be blocked writing to the full pipe, where it never
  // sees its input close: with the pipe's end closed its write fails and it ends.
  output_ = LineReader();
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
    // A second close(), such as the destructor's after an explicit one, then finds nothing to wait
    // for.
    pid_ = -1;
  }
}

std::optional<nlohmann::json> XTestWindow::wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                                    std::chrono::milliseconds timeout) {
  // Fixed once for the whole call, so skipped events do not extend the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto line = output_.read_line(deadline)) {
    // With exceptions off, a line that is not JSON gives a discarded value and is passed over.
    auto event = nlohmann::json::parse(*line, nullptr, false);
    if (!event.is_discarded() && match(event)) return event;
  }
  return std::nullopt;
}

std::optional<nlohmann::json> XTestWindow::wait_for_event(const std::string& event, std::chrono::milliseconds timeout) {
  return wait_for([&](const nlohmann::json& e) { return e.value("event", "") == event; }, timeout);
}

std::vector<nlohmann::json> XTestWindow::read_until(const std::function<bool(const nlohmann::json&)>& match,
                                                    std::chrono::milliseconds timeout) {
  std::vector<nlohmann::json> events;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto line = output_.read_line(deadline)) {
    auto event = nlohmann::json::parse(*line, nullptr, false);
    if (event.is_discarded()) continue;
    events.push_back(std::move(event));
    if (match(events.back())) break;
  }
  return events;
}

bool XTestWindow::send_command(std::string_view line) {
  std::string text = std::string(line) + "\n";
  return stdin_fd_ >= 0 && write(stdin_fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The helper stops reading its X events before it answers, so input sent after this returns true
// stays unreported until a release or a ping.
bool XTestWindow::hold_events() { return send_command("hold") && wait_for_event("holding").has_value(); }

void XTestWindow::release_events() { send_command("release"); }

std::vector<nlohmann::json> XTestWindow::drain() {
  std::vector<nlohmann::json> events;
  // A helper that is holding answers "sync" only after a release or a ping; without one, drain()
  // runs to its ten seconds and returns what it has read.
  if (!send_command("sync")) return events;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (auto line = output_.read_line(deadline)) {
    auto event = nlohmann::json::parse(*line, nullptr, false);
    if (event.is_discarded()) continue;
    if (event.value("event", "") == "synced") break;
    events.push_back(std::move(event));
  }
  return events;
}

bool XTestWindow::move_picture(int x, int y) {
  if (!send_command("picture " + std::to_string(x) + " " + std::to_string(y))) return false;
  return wait_for_event("picture_moved", std::chrono::seconds(10)).has_value();
}

bool XTestWindow::wait_for_window_manager() {
  XTestWindow probe({.name = "velto-settle", .title = "settle", .x = 0, .y = 0, .width = 8, .height = 8});
  return probe.ready();
}

}  // namespace velto::testing
