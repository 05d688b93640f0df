#include "platform/x11/connection.h"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace velto::platform::x11 {
namespace {

thread_local ErrorTrap* innermost_trap = nullptr;

// The handler that was installed before ours (GTK installs one for its own display); errors on
// connections that are not ours go to it.
std::atomic<XErrorHandler> previous_handler{nullptr};

std::mutex our_displays_lock;
std::set<Display*>& our_displays() {
  static std::set<Display*> displays;
  return displays;
}

bool is_ours(Display* display) {
  std::lock_guard lock(our_displays_lock);
  return our_displays().contains(display);
}

}  // namespace

int trap_x_error(Display* display, XErrorEvent* error) {
  for (ErrorTrap* trap = innermost_trap; trap != nullptr; trap = trap->outer_) {
    if (trap->display_ == display) {
      if (trap->error_code_ == 0) trap->error_code_ = error->error_code;
      return 0;
    }
  }
  XErrorHandler previous = previous_handler.load();
  if (previous != nullptr && !is_ours(display)) return previous(display, error);
  // An error nobody trapped is a fault of ours, but never one worth ending the process for.
  char text[128] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "[X11] unexpected X error %d (%s), request %d.%d\n", error->error_code, text,
               error->request_code, error->minor_code);
  return 0;
}

namespace {

int dispatch_x_error(Display* display, XErrorEvent* error) { return trap_x_error(display, error); }

std::atomic<XIOErrorHandler> previous_io_handler{nullptr};

// The default handler ends the process. For our connections it returns, and the per-connection exit
// handler (below) marks the connection lost; other connections keep their previous handler.
int on_io_error(Display* display) {
  if (!is_ours(display)) {
    XIOErrorHandler previous = previous_io_handler.load();
    if (previous != nullptr) return previous(display);
  }
  std::fprintf(stderr, "[X11] connection to the X server %s lost\n", DisplayString(display));
  return 0;
}

void install_error_handler() {
  XErrorHandler before = XSetErrorHandler(dispatch_x_error);
  if (before != dispatch_x_error && before != nullptr) previous_handler.store(before);
  XIOErrorHandler io_before = XSetIOErrorHandler(on_io_error);
  if (io_before != on_io_error && io_before != nullptr) previous_io_handler.store(io_before);
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(innermost_trap) {
  innermost_trap = this;
}

ErrorTrap::~ErrorTrap() { innermost_trap = outer_; }

bool ErrorTrap::sync_failed() {
  XSync(display_, False);
  return failed();
}

// Xlib ends the process when a connection breaks, unless this handler returns: the connection is
// then marked dead and its calls return at once. A server that goes away is not worth a crash.
static void on_connection_lost(Display*, void* connection) { *static_cast<bool*>(connection) = true; }

std::unique_ptr<Connection> Connection::open(std::string_view display_name) {
  std::string name(display_name);
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) return nullptr;
  {
    std::lock_guard lock(our_displays_lock);
    our_displays().insert(display);
  }
  install_error_handler();
  std::unique_ptr<Connection> connection(new Connection(display));
  XSetIOErrorExitHandler(display, on_connection_lost, &connection->broken_);
  return connection;
}

Connection* Connection::for_this_thread(std::string_view display_name) {
  thread_local std::map<std::string, std::unique_ptr<Connection>, std::less<>> connections;
  auto found = connections.find(display_name);
  if (found != connections.end()) {
    if (found->second->alive()) return found->second.get();
    connections.erase(found);
  }
  auto opened = open(display_name);
  if (opened == nullptr) return nullptr;
  Connection* raw = opened.get();
  connections.emplace(std::string(display_name), std::move(opened));
  return raw;
}

Connection::Connection(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
  const char* names[] = {"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST",   "_NET_CLIENT_LIST_STACKING",
                         "_NET_FRAME_EXTENTS", "_NET_SUPPORTING_WM_CHECK", "_NET_WM_NAME",
                         "_NET_WM_PID",        "_NET_WM_STATE",      "_NET_WM_STATE_HIDDEN",
                         "_NET_WORKAREA",      "UTF8_STRING",        "WM_CHANGE_STATE",
                         "WM_STATE"};
  constexpr int count = sizeof names / sizeof names[0];
  Atom atoms[count];
  XInternAtoms(display_, const_cast<char**>(names), count, False, atoms);
  atoms_ = Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4],  atoms[5],  atoms[6],
                 atoms[7], atoms[8], atoms[9], atoms[10], atoms[11], atoms[12]};
}

Connection::~Connection() {
  // Closing syncs, which may hit a lost server: the display must still count as ours meanwhile.
  XCloseDisplay(display_);
  std::lock_guard lock(our_displays_lock);
  our_displays().erase(display_);
}

int Connection::screen_width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
int Connection::screen_height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

bool Connection::alive() {
  if (broken_) return false;
  // A server that went away leaves the socket readable at its end; peeking finds that without a
  // round trip (pending events also make it readable, and then a byte is there).
  pollfd fd{ConnectionNumber(display_), POLLIN, 0};
  if (poll(&fd, 1, 0) <= 0) return true;
  if (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
  char byte = 0;
  return recv(fd.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
}

int Connection::xi2_opcode() {
  if (xi2_opcode_ >= 0) return xi2_opcode_;
  int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
  xi2_opcode_ = XQueryExtension(display_, "XInputExtension", &opcode, &event, &error) &&
                        XIQueryVersion(display_, &major, &minor) == Success
                    ? opcode
                    : 0;
  return xi2_opcode_;
}

bool Connection::has_xtest() {
  if (has_xtest_ < 0) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    has_xtest_ = XTestQueryExtension(display_, &event_base, &error_base, &major, &minor) ? 1 : 0;
  }
  return has_xtest_ == 1;
}

bool Connection::window_manager_running() {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ErrorTrap trap(display_);
  if (XGetWindowProperty(display_, root_, atoms_.net_supporting_wm_check, 0, 1, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return false;
  }
  Window check = count == 1 ? reinterpret_cast<unsigned long*>(data)[0] : 0;
  XFree(data);
  if (check == 0) return false;
  // A stale property from a window manager that has exited names a window that no longer exists.
  XWindowAttributes attributes;
  return XGetWindowAttributes(display_, check, &attributes) != 0 && !trap.failed();
}

}  // namespace velto::platform::x11
