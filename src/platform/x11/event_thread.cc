#include "platform/x11/event_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <future>

namespace velto::platform::x11 {
namespace {

using namespace std::chrono_literals;

// Under bursts of grabbed button presses an event was seen to wait in Xlib's queue with the socket
// quiet, leaving the pointer frozen until the next input. A stuck event shows up right after the
// thread's last activity, so the thread rechecks its queue this often for a while after it handled
// something, and otherwise sleeps until the socket or the wake descriptor is readable: an idle
// thread then costs nothing.
constexpr int kRecheckMs = 20;
constexpr auto kRecheckSpan = 100ms;

}  // namespace

EventThread::EventThread() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EventThread::~EventThread() {
  stop();
  if (wake_fd_ >= 0) close(wake_fd_);
}

std::expected<std::unique_ptr<EventThread>, std::string> EventThread::start(std::string display_name, Setup setup,
                                                                            Handler handler) {
  std::unique_ptr<EventThread> thread(new EventThread());
  if (thread->wake_fd_ < 0) return std::unexpected("eventfd failed");
  thread->handler_ = std::move(handler);
  std::promise<std::expected<void, std::string>> started;
  auto answer = started.get_future();
  EventThread* self = thread.get();
  thread->thread_ = std::jthread([self, name = std::move(display_name), setup = std::move(setup),
                                  started = std::move(started)]() mutable {
    auto connection = Connection::open(name);
    if (connection == nullptr) {
      started.set_value(std::unexpected("XOpenDisplay failed: cannot reach the X display"));
      return;
    }
    auto ready = setup(*connection);
    if (ready) XSync(connection->display(), False);
    bool ok = ready.has_value();
    started.set_value(std::move(ready));
    if (ok) self->loop(*connection);
  });
  auto ready = answer.get();
  if (!ready) {
    thread->thread_.join();
    return std::unexpected(ready.error());
  }
  return thread;
}

void EventThread::loop(Connection& connection) {
  Display* display = connection.display();
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  auto last_activity = std::chrono::steady_clock::now();  // the setup's requests count
  while (!quit_.load()) {
    bool active = false;
    bool ran_task = false;
    // XPending flushes, and reads what Xlib buffered during the handler's own round trips; the loop
    // ends on an empty queue with nothing left unsent. Under a steady stream of input the queue may
    // never empty: a task waiting (a drain, a catch-up) is taken between two events all the same.
    // Handlers that sent no request since the last XPending neither left anything unsent nor read
    // from the socket: then an empty queue is all poll() needs, and the read that would find
    // nothing (a system call for every key of a recording) is left out. A handler that asked on the
    // XCB side may have left events in XCB's queue, which only XPending moves into Xlib's.
    bool may_have_read = true;  // the socket was read, or written to, since the last XPending
    while (!quit_.load() && !connection.broken()) {
      if (QLength(display) == 0) {
        if (!may_have_read || XPending(display) == 0) break;
        may_have_read = false;
      }
      const unsigned long next_request = NextRequest(display);
      XEvent event;
      XNextEvent(display, &event);
      handler_(connection, event);
      active = true;
      if (tasks_waiting_.load(std::memory_order_relaxed) && run_tasks(connection)) {
        ran_task = true;
        may_have_read = true;
      }
      if (connection.take_xcb_read() || NextRequest(display) != next_request) may_have_read = true;
    }
    ran_task |= run_tasks(connection);
    if (quit_.load() || connection.broken()) break;
    // A task's round trips may have read events off the socket into Xlib's queue, where poll()
    // cannot see them: only the empty queue left by the loop above may wait on the socket.
    if (ran_task) {
      last_activity = std::chrono::steady_clock::now();
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (active) last_activity = now;
    const int timeout = now - last_activity < kRecheckSpan ? kRecheckMs : -1;
    if (poll(fds, 2, timeout) < 0) continue;
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto n = read(wake_fd_, &count, sizeof count);
    }
  }
  // Tasks that arrive after the end still get their answer.
  std::lock_guard lock(tasks_lock_);
  quit_.store(true);
  for (auto& task : tasks_) task(connection);
  tasks_.clear();
}

bool EventThread::run_tasks(Connection& connection) {
  bool ran = false;
  for (;;) {
    std::function<void(Connection&)> task;
    {
      std::lock_guard lock(tasks_lock_);
      if (tasks_.empty()) {
        tasks_waiting_.store(false, std::memory_order_relaxed);
        break;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task(connection);
    ran = true;
  }
  return ran;
}

void EventThread::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
}

void EventThread::run(const std::function<void(Connection&)>& task) {
  std::promise<void> done;
  auto finished = done.get_future();
  {
    std::lock_guard lock(tasks_lock_);
    if (quit_.load() || !thread_.joinable()) return;
    tasks_.push_back([&](Connection& connection) {
      task(connection);
      done.set_value();
    });
    tasks_waiting_.store(true, std::memory_order_relaxed);
  }
  wake();
  finished.wait();
}

bool EventThread::catch_up(std::chrono::milliseconds timeout) {
  if (std::this_thread::get_id() == thread_.get_id()) return false;
  // Shared with the task: on a time-out the task still runs later and must find it alive.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  {
    std::lock_guard lock(tasks_lock_);
    if (quit_.load() || !thread_.joinable()) return false;
    tasks_.push_back([this, done](Connection& connection) {
      Display* display = connection.display();
      XSync(display, False);
      while (!quit_.load() && !connection.broken() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handler_(connection, event);
      }
      done->set_value();
    });
    tasks_waiting_.store(true, std::memory_order_relaxed);
  }
  wake();
  return finished.wait_for(timeout) == std::future_status::ready;
}

std::size_t EventThread::drain_and_stop(std::chrono::milliseconds bound) { return drain_and_stop(bound, {}); }

std::size_t EventThread::drain_and_stop(std::chrono::milliseconds bound, CatchUp catch_up) {
  if (!thread_.joinable()) return 0;
  if (std::this_thread::get_id() == thread_.get_id()) {
    quit_.store(true);
    return 0;
  }
  std::size_t left = 0;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  {
    std::lock_guard lock(tasks_lock_);
    if (!quit_.load()) {
      // Runs on the thread; stop() below joins it, so `left` outlives the task.
      tasks_.push_back([this, &left, deadline, catch_up = std::move(catch_up)](Connection& connection) {
        Display* display = connection.display();
        // Every event carries the serial of the last request the server had processed when it
        // made the event: those made before the marker carry a smaller one.
        const unsigned long marker = NextRequest(display);
        XSync(display, False);
        while (!connection.broken() && QLength(display) > 0) {
          XEvent event;
          XPeekEvent(display, &event);
          if (event.xany.serial >= marker) break;
          XNextEvent(display, &event);
          // Past the bound what is left before the marker is only counted.
          if (left > 0 || std::chrono::steady_clock::now() >= deadline) {
            ++left;
            continue;
          }
          handler_(connection, event);
        }
        if (left == 0 && catch_up.behind) {
          if (catch_up.begin) catch_up.begin();
          const int fd = ConnectionNumber(display);
          while (!connection.broken() && catch_up.behind() && std::chrono::steady_clock::now() < deadline) {
            if (XPending(display) == 0) {
              pollfd readable{fd, POLLIN, 0};
              poll(&readable, 1, 10);
              continue;
            }
            XEvent event;
            XNextEvent(display, &event);
            handler_(connection, event);
          }
        }
        quit_.store(true);
      });
      tasks_waiting_.store(true, std::memory_order_relaxed);
    }
  }
  wake();
  thread_.join();
  return left;
}

void EventThread::stop() {
  if (!thread_.joinable()) return;
  quit_.store(true);
  wake();
  thread_.join();
}

}  // namespace velto::platform::x11
