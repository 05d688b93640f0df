// What the whole-program tests look up on the X server: the program's windows, found by the
// process id they carry, their names, places and whether they are shown.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velto::testing::x_windows {

class Display_ {
 public:
  // Windows of other clients come and go while the tests walk the tree: an error on one that is
  // gone is an ordinary outcome here, not a reason to end the test process.
  Display_() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; }); }
  ~Display_() {
    if (display_) XCloseDisplay(display_);
  }
  ::Display* get() const { return display_; }

 private:
  ::Display* display_;
};

inline std::optional<std::vector<unsigned long>> cardinals(::Display* d, Window w, const char* name, Atom type) {
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, type, &actual, &format, &count, &after,
                         &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::vector<unsigned long> values(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
  XFree(data);
  return values;
}

inline std::string utf8_name(::Display* d, Window w) {
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &actual, &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return {};
  }
  std::string name(reinterpret_cast<char*>(data), count);
  XFree(data);
  return name;
}

// Every client window of process `pid` (found by _NET_WM_PID anywhere in the tree).
inline std::vector<Window> windows_of(::Display* d, pid_t pid, Window root = 0) {
  if (root == 0) root = DefaultRootWindow(d);
  std::vector<Window> found;
  Window parent, r;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, root, &r, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    auto pids = cardinals(d, children[i], "_NET_WM_PID", XA_CARDINAL);
    if (pids && !pids->empty() && static_cast<pid_t>((*pids)[0]) == pid) found.push_back(children[i]);
    auto deeper = windows_of(d, pid, children[i]);
    found.insert(found.end(), deeper.begin(), deeper.end());
  }
  if (children) XFree(children);
  return found;
}

inline std::optional<Window> window_named(::Display* d, pid_t pid, const std::string& name) {
  for (Window w : windows_of(d, pid)) {
    if (utf8_name(d, w) == name) return w;
  }
  return std::nullopt;
}

struct Geometry {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  bool viewable = false;
};

inline Geometry geometry_of(::Display* d, Window w) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(d, w, &attributes);
  Geometry g;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &g.x, &g.y, &child);
  g.width = static_cast<unsigned>(attributes.width);
  g.height = static_cast<unsigned>(attributes.height);
  g.viewable = attributes.map_state == IsViewable;
  return g;
}

}  // namespace velto::testing::x_windows
