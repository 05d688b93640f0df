// An X event thread's loop: what a handler's own round trips read off the socket is handled before
// the thread waits again, whichever side of the connection (Xlib or XCB) asked.
// gtest before Xlib, whose macros (None, Bool) its templates would not survive.
#include <gtest/gtest.h>

#include "platform/x11/event_thread.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "platform/x11/raw_input.h"
#include "support/eventually.h"

namespace velto::platform::x11 {
namespace {

// The system call the thread `tid` of this process is blocked in (-1 when it runs).
long blocked_in(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(file >> number)) return -1;
  return number;
}

struct TestDisplay {
  Display* d = XOpenDisplay(nullptr);
  ~TestDisplay() {
    if (d != nullptr) XCloseDisplay(d);
  }
};

void touch(Display* d, Atom property) {
  const unsigned char value = 1;
  XChangeProperty(d, DefaultRootWindow(d), property, XA_INTEGER, 8, PropModeReplace, &value, 1);
  XSync(d, False);
}

// The first property change's handler waits until the second has been made, then reads the pointer:
// the reading's answer comes after the second change's event, so the wait for it reads that event
// too, into the queue of the side that asked. Once the handler returns, the thread must handle that
// event before it sleeps in poll(): no more input comes to wake it.
TEST(EventThreadTest, AnEventReadWhileAHandlerAskedIsHandledBeforeTheThreadWaits) {
  TestDisplay test;
  ASSERT_NE(test.d, nullptr) << "no X display";
  const Atom first = XInternAtom(test.d, "VELTO_EVENT_THREAD_FIRST", False);
  const Atom second = XInternAtom(test.d, "VELTO_EVENT_THREAD_SECOND", False);

  std::promise<void> first_seen;
  std::promise<void> second_sent;
  std::shared_future<void> second_sent_future = second_sent.get_future().share();
  std::atomic<pid_t> tid = 0;
  std::atomic<bool> first_done = false;
  std::atomic<bool> second_handled = false;
  auto thread = EventThread::start(
      "",
      [](Connection& c) -> std::expected<void, std::string> {
        XSelectInput(c.display(), c.root(), PropertyChangeMask);
        return {};
      },
      [&](Connection& c, XEvent& event) {
        if (event.type != PropertyNotify) return;
        if (event.xproperty.atom == second) second_handled = true;
        if (event.xproperty.atom != first || first_done) return;
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        first_seen.set_value();
        second_sent_future.wait();
        (void)read_pointer(c);
        first_done = true;
      });
  ASSERT_TRUE(thread) << thread.error();

  touch(test.d, first);
  first_seen.get_future().wait();
  touch(test.d, second);
  second_sent.set_value();

  ASSERT_TRUE(testing::eventually([&] { return first_done.load(); }));
  // Until the second event is handled the thread must not sleep in poll(); after, it may.
  bool slept_first = false;
  ASSERT_TRUE(testing::eventually([&] {
    const long call = blocked_in(tid);
    if (second_handled) return true;
    if (call == SYS_poll) slept_first = true;
    return slept_first;
  }));
  EXPECT_FALSE(slept_first) << "the thread waited on the socket with an event it had already read";
  EXPECT_TRUE(testing::eventually([&] { return second_handled.load(); }));
  (*thread)->stop();
}

}  // namespace
}  // namespace velto::platform::x11
