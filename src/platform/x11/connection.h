// A connection to the X server with the atoms and extensions the platform layer uses, and the error
// trap that turns an X error on a call into an ordinary failure value. Each thread that talks to X
// has its own connection: the shared families use the calling thread's cached one, threads with an
// event loop (hooks, hotkeys) open their own.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace velto::platform::x11 {

struct Atoms {
  Atom net_active_window;
  Atom net_client_list;
  Atom net_client_list_stacking;
  Atom net_frame_extents;
  Atom net_supporting_wm_check;
  Atom net_wm_name;
  Atom net_wm_pid;
  Atom net_wm_state;
  Atom net_wm_state_hidden;
  Atom net_workarea;
  Atom utf8_string;
  Atom wm_change_state;
  Atom wm_state;
};

class Connection {
 public:
  // Opens a connection to the named display ($DISPLAY when empty); nullptr when there is none.
  static std::unique_ptr<Connection> open(std::string_view display_name);

  // The calling thread's connection to the named display, opened on first use and closed when the
  // thread ends; nullptr when the display cannot be reached.
  static Connection* for_this_thread(std::string_view display_name);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  Window root() const { return root_; }
  const Atoms& atoms() const { return atoms_; }
  int screen_width() const;
  int screen_height() const;

  // The XInput2 major opcode once version 2.2 has been agreed on this connection (an XI2 client
  // that skips the agreement gets XI 2.0 answers); 0 when the server has no XInput2.
  int xi2_opcode();

  // Whether the server offers XTest; asked once per connection (the question is a round trip, and
  // a server does not lose an extension while we are connected).
  bool has_xtest();

  // Whether the connection was lost (the server ended); a lost connection does nothing any more.
  bool broken() const { return broken_; }
  // False also when the server has closed the socket and Xlib has not noticed yet.
  bool alive();

  // Whether an EWMH window manager runs now (it may start or stop while we are connected).
  bool window_manager_running();

  // A request asked on the XCB side of the connection reads its answer there, and the events that
  // came in meanwhile wait in XCB's queue, seen neither by Xlib's queue length nor by poll() on the
  // socket. Whoever reads that way says so; an event loop takes the word before it waits.
  void note_xcb_read() { xcb_read_ = true; }
  bool take_xcb_read() { return std::exchange(xcb_read_, false); }

 private:
  explicit Connection(Display* display);

  Display* display_;
  Window root_;
  Atoms atoms_{};
  bool broken_ = false;
  int xi2_opcode_ = -1;
  int has_xtest_ = -1;
  bool xcb_read_ = false;
};

// Catches the X errors that requests on one connection cause while it is alive, instead of letting
// the default handler end the process. Requests without a reply report their error only once the
// server has processed them: call sync_failed() after them.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has processed every request sent so far, then tells whether one failed.
  bool sync_failed();
  bool failed() const { return error_code_ != 0; }
  unsigned char error_code() const { return error_code_; }

 private:
  friend int trap_x_error(Display*, XErrorEvent*);
  Display* display_;
  ErrorTrap* outer_;
  unsigned char error_code_ = 0;
};

}  // namespace velto::platform::x11
