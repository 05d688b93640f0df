// A thread with its own X connection and an event loop: the stand-in for a Windows thread with a
// message loop. It waits on the connection and on a wake descriptor; a wake carries either work to
// run on the thread (tasks) or the quit request. Hooks, the mouse filter and hotkeys run on one each.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/x11/connection.h"

namespace velto::platform::x11 {

class EventThread {
 public:
  // Runs on the thread before the loop; an error ends the thread and is start()'s answer.
  using Setup = std::function<std::expected<void, std::string>(Connection&)>;
  using Handler = std::function<void(Connection&, XEvent&)>;

  // Returns once `setup` has run on the new thread and its requests have reached the server.
  static std::expected<std::unique_ptr<EventThread>, std::string> start(std::string display_name, Setup setup,
                                                                        Handler handler);
  ~EventThread();
  EventThread(const EventThread&) = delete;
  EventThread& operator=(const EventThread&) = delete;

  // Runs `task` on the thread and waits until it has run. Does nothing once the thread has stopped.
  void run(const std::function<void(Connection&)>& task);

  // Returns once the thread has handled every event the server had sent it when the call was made
  // (a round trip on its connection, then its queue). False when that took longer than `timeout`
  // (the handler is busy), when the thread has stopped, or when called on the thread itself.
  bool catch_up(std::chrono::milliseconds timeout);

  // Handles every event the server had sent the thread when the call was made (a round trip on its
  // connection marks the point: whatever came before its reply is in Xlib's queue then), then ends
  // the loop and joins the thread. Handling stops at `bound`; the answer is the number of events
  // before the mark that were left unhandled then (0 when all were handled). Events after the mark
  // are not handled: they came after the stop.
  std::size_t drain_and_stop(std::chrono::milliseconds bound);
  // The same, then, while `behind` says that events made before the marker are still held back in
  // the server (a grab freezes the pointer's events, not the device's), handles those that come
  // until it does not or the bound is reached; `begin` runs on the thread before that wait.
  struct CatchUp {
    std::function<void()> begin;
    std::function<bool()> behind;
  };
  std::size_t drain_and_stop(std::chrono::milliseconds bound, CatchUp catch_up);

  // Ends the loop and joins the thread; the connection closes with it. Safe to call twice.
  void stop();

 private:
  EventThread();
  void loop(Connection& connection);
  bool run_tasks(Connection& connection);
  void wake();

  int wake_fd_ = -1;
  std::atomic<bool> quit_{false};
  std::atomic<bool> tasks_waiting_{false};  // set with each task, so that a busy loop takes it soon
  std::mutex tasks_lock_;
  std::deque<std::function<void(Connection&)>> tasks_;  // guarded by tasks_lock_
  Handler handler_;
  std::jthread thread_;
};

}  // namespace velto::platform::x11
