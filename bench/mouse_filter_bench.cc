// Timing harness of the mouse filter: how long a press that the filter takes and lets through
// (a bound button's press that does not match, or any press while another modifier is held) is
// held up on its way to a window, against the same press with no filter, idle and with every core
// busy, and while a hand-held mouse moves (the X server's own mouse, moved 1,000 times a second:
// each of its motions costs the filter's listener a pointer query). Run it under Xvfb:
// build/bench/mouse_filter_bench [clicks]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/hooks.h"
#include "support/busy_machine.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Receiver {
  Display* display = nullptr;
  Window window = 0;
};

Receiver open_receiver() {
  Receiver r;
  r.display = XOpenDisplay(nullptr);
  if (r.display == nullptr) return r;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;  // no window manager grab of its own in between
  attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
  r.window = XCreateWindow(r.display, DefaultRootWindow(r.display), 0, 0, 200, 200, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  XMapRaised(r.display, r.window);
  XSync(r.display, False);
  return r;
}

void wait_for(Display* display, int type) {
  XEvent event;
  do {
    XNextEvent(display, &event);
  } while (event.type != type);
}

// Microseconds from each press sent to the press reaching the window.
std::vector<double> press_delays(Display* sender, const Receiver& receiver, int clicks) {
  std::vector<double> delays;
  delays.reserve(static_cast<std::size_t>(clicks));
  for (int i = 0; i < clicks; ++i) {
    const auto sent = Clock::now();
    XTestFakeButtonEvent(sender, 1, True, CurrentTime);
    XFlush(sender);
    wait_for(receiver.display, ButtonPress);
    delays.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    XTestFakeButtonEvent(sender, 1, False, CurrentTime);
    XFlush(sender);
    wait_for(receiver.display, ButtonRelease);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a fast hand's pace between clicks
  }
  return delays;
}

struct Summary {
  double median, p99, worst;
};

Summary summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) { return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))]; };
  return {at(0.5), at(0.99), values.back()};
}

// The X server's own mouse moving back and forth, as a hand does, on a connection of its own.
class MovingMouse {
 public:
  MovingMouse() {
    thread_ = std::jthread([this](std::stop_token stop) {
      Display* display = XOpenDisplay(nullptr);
      if (display == nullptr) return;
      int count = 0;
      XDeviceInfo* devices = XListInputDevices(display, &count);
      XID id = 0;
      for (int i = 0; i < count; ++i) {
        if (std::strcmp(devices[i].name, "Xvfb mouse") == 0) id = devices[i].id;
      }
      if (devices) XFreeDeviceList(devices);
      XDevice* mouse = id != 0 ? XOpenDevice(display, id) : nullptr;
      for (int step = 0; mouse != nullptr && !stop.stop_requested(); ++step) {
        int axes[2] = {step % 2 == 0 ? 1 : -1, 0};  // back and forth: the pointer stays on the window
        XTestFakeDeviceMotionEvent(display, mouse, True, 0, axes, 2, CurrentTime);
        XFlush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (mouse) XCloseDevice(display, mouse);
      XCloseDisplay(display);
    });
  }

 private:
  std::jthread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const int clicks = argc > 1 ? std::atoi(argv[1]) : 300;
  Display* sender = XOpenDisplay(nullptr);
  Receiver receiver = open_receiver();
  if (sender == nullptr || receiver.display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  XTestFakeMotionEvent(sender, -1, 100, 100, CurrentTime);
  XSync(sender, False);

  auto hooks = velto::platform::default_hooks();
  auto run = [&](const char* label, bool filtered, bool busy, bool moving = false) {
    std::unique_ptr<velto::platform::MouseFilterThread> filter;
    if (filtered) {
      // As the mouse hotkeys use it: releases and a hand's motion heard, synthesised input not.
      auto started = hooks->start_mouse_filter({[](const velto::platform::MouseHookEvent&) { return false; },
                                                [](const velto::platform::MouseHookEvent&) {}, false,
                                                {.every = true}});
      if (!started) {
        std::fprintf(stderr, "mouse filter: %s\n", started.error().c_str());
        std::exit(1);
      }
      filter = std::move(*started);
    }
    std::unique_ptr<velto::testing::BusyMachine> load;
    if (busy) load = std::make_unique<velto::testing::BusyMachine>();
    std::unique_ptr<MovingMouse> hand;
    if (moving) hand = std::make_unique<MovingMouse>();
    const Summary s = summarise(press_delays(sender, receiver, clicks));
    std::printf("%-34s median %7.1f us  p99 %8.1f us  worst %8.1f us\n", label, s.median, s.p99, s.worst);
    return s;
  };
  const Summary idle_bare = run("idle, no filter", false, false);
  const Summary idle_filtered = run("idle, filter takes the press", true, false);
  const Summary busy_bare = run("every core busy, no filter", false, true);
  const Summary busy_filtered = run("every core busy, filter takes it", true, true);
  const Summary moving_bare = run("mouse moving, no filter", false, false, true);
  const Summary moving_filtered = run("mouse moving, filter takes it", true, false, true);
  std::printf("press held up by the filter (median, against no filter): idle +%.1f us (x%.2f), busy +%.1f us (x%.2f), "
              "mouse moving +%.1f us (x%.2f)\n",
              idle_filtered.median - idle_bare.median, idle_filtered.median / idle_bare.median,
              busy_filtered.median - busy_bare.median, busy_filtered.median / busy_bare.median,
              moving_filtered.median - moving_bare.median, moving_filtered.median / moving_bare.median);
  XCloseDisplay(receiver.display);
  XCloseDisplay(sender);
  return 0;
}
