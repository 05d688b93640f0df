// The X server's clock, as the whole-program tests read it to judge input events by the time the
// server stamped on them (a loaded machine delays the test, not the stamps).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velto::testing {

class ServerClock {
 public:
  // Reads the clock through `display`, which must outlive the clock.
  explicit ServerClock(::Display* display) : display_(display) {}
  ServerClock(const ServerClock&) = delete;
  ServerClock& operator=(const ServerClock&) = delete;
  ~ServerClock() {
    if (window_ != 0) XDestroyWindow(display_, window_);
  }

  // The time stamp of a property change on a window of the test's own: one round trip.
  Time now() {
    if (window_ == 0) {
      window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
      XSelectInput(display_, window_, PropertyChangeMask);
    }
    const Atom atom = XInternAtom(display_, "VELTO_E2E_CLOCK", False);
    XChangeProperty(display_, window_, atom, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent event;
    XIfEvent(display_, &event, [](::Display*, XEvent* e, XPointer) -> Bool { return e->type == PropertyNotify; },
             nullptr);
    return event.xproperty.time;
  }

 private:
  ::Display* display_;
  Window window_ = 0;
};

}  // namespace velto::testing
