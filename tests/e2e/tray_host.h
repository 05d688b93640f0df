// An XEmbed tray host (trayer) owned by one whole-program test: with it, the program's status icon
// is embedded and can be clicked.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "support/eventually.h"

namespace velto::testing {

class TrayHost {
 public:
  explicit TrayHost(::Display* d) {
    pid_ = fork();
    if (pid_ == 0) {
      execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
             "--height", "30", "--transparent", "false", static_cast<char*>(nullptr));
      _exit(127);
    }
    Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
    running_ = eventually([&] { return XGetSelectionOwner(d, selection) != 0; });
  }
  ~TrayHost() {
    // trayer does not end on SIGTERM.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;
  bool running() const { return running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace velto::testing
