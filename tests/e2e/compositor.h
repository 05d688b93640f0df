// A compositing manager (xcompmgr) owned by one whole-program test: with it, transparent windows
// such as the overlay are mapped and see-through.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "support/eventually.h"

namespace velto::testing {

class Compositor {
 public:
  explicit Compositor(::Display* d) {
    pid_ = fork();
    if (pid_ == 0) {
      execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
      _exit(127);
    }
    Atom selection = XInternAtom(d, "_NET_WM_CM_S0", False);
    running_ = eventually([&] { return XGetSelectionOwner(d, selection) != 0; }, std::chrono::seconds(5));
  }
  ~Compositor() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;
  bool running() const { return running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace velto::testing
