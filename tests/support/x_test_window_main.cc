// velto_x_test_window: an X window for the platform tests. It opens one top-level window with the
// class, title, geometry and content given on the command line, and reports every input event it
// receives as one JSON line on standard output. It ends when standard input closes (its test ended)
// or on SIGTERM.
//
//   --display NAME --name RES_NAME --class RES_CLASS --title TEXT --geometry WxH+X+Y
//   --color RRGGBB | --png FILE   --canvas WxH   --no-pid   --transient-for WINDOW   --motion
//
// With --png the window takes the picture's size, or the --canvas size: the picture is then drawn
// at its top-left corner and the rest shows the colour.
//
// The first line is {"event":"ready",...}: the window is mapped, exposed and, when a window manager
// runs, managed (WM_STATE and _NET_FRAME_EXTENTS set on it).
//
// A line "sync" on standard input makes a round trip to the server and reports every event the
// server sent before it, then {"event":"synced"}: input that another client sent (and synced)
// before the test wrote "sync" has been reported by then, so the test waits on that line instead
// of waiting for quiet.
//
// The window answers the window manager's _NET_WM_PING. A line "hold" makes it stop reading its X
// events, like a client too busy to read them for longer than any pause, until a ping arrives or a
// line "release" comes; it reports {"event":"holding"} once it holds.
//
// A line "picture X Y" draws the picture with its top-left corner at (X, Y) of the window, in one
// request, so anyone reading the screen sees either the old or the new picture and never a mix;
// then {"event":"picture_moved"} once the server has done it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string display;
  std::string name = "velto-test";
  std::string klass = "VeltoTest";
  std::string title = "Velto test window";
  int x = 100, y = 100, width = 300, height = 200;
  unsigned long color = 0x336699;
  std::string png;
  int canvas_width = 0, canvas_height = 0;
  bool set_pid = true;
  Window transient_for = 0;
  bool motion = false;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "velto_x_test_window: %s\n", message.c_str());
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--display") o.display = value();
    else if (arg == "--name") o.name = value();
    else if (arg == "--class") o.klass = value();
    else if (arg == "--title") o.title = value();
    else if (arg == "--geometry") {
      std::string g = value();
      if (std::sscanf(g.c_str(), "%dx%d+%d+%d", &o.width, &o.height, &o.x, &o.y) != 4) fail("bad geometry " + g);
    } else if (arg == "--color") o.color = std::strtoul(value().c_str(), nullptr, 16);
    else if (arg == "--png") o.png = value();
    else if (arg == "--canvas") {
      std::string c = value();
      if (std::sscanf(c.c_str(), "%dx%d", &o.canvas_width, &o.canvas_height) != 2) fail("bad canvas " + c);
    }
    else if (arg == "--no-pid") o.set_pid = false;
    else if (arg == "--motion") o.motion = true;
    else if (arg == "--transient-for") o.transient_for = std::strtoul(value().c_str(), nullptr, 0);
    else fail("unknown argument " + arg);
  }
  return o;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", ch);
      out += escaped;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

void emit(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string utf8(unsigned long cp) {
  std::string out;
  if (cp < 0x80) out += static_cast<char>(cp);
  else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return out;
}

// The character a keysym types: Latin-1 keysyms are their code points, Unicode keysyms carry theirs.
std::string keysym_text(KeySym keysym) {
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) return utf8(keysym);
  if ((keysym & 0xff000000) == 0x01000000) return utf8(keysym & 0x00ffffff);
  if (keysym == XK_Return) return "\n";
  return "";
}

struct PingWatch {
  Atom wm_protocols;
  Atom net_wm_ping;
  bool seen = false;
};

bool is_ping(const XEvent& e, const PingWatch& watch) {
  return e.type == ClientMessage && e.xclient.message_type == watch.wm_protocols &&
         static_cast<Atom>(e.xclient.data.l[0]) == watch.net_wm_ping;
}

// Notes a ping anywhere in the queue and takes no event out of it.
Bool note_ping(Display*, XEvent* e, XPointer arg) {
  auto* watch = reinterpret_cast<PingWatch*>(arg);
  if (is_ping(*e, *watch)) watch->seen = true;
  return False;
}

XImage* load_png(Display* display, const std::string& path, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) fail("cannot read " + path);
  image.format = PNG_FORMAT_BGRA;
  auto* pixels = static_cast<char*>(std::malloc(PNG_IMAGE_SIZE(image)));
  if (!png_image_finish_read(&image, nullptr, pixels, 0, nullptr)) fail("cannot decode " + path);
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  int screen = DefaultScreen(display);
  return XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, 0, pixels,
                      image.width, image.height, 32, 0);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  Display* display = XOpenDisplay(o.display.empty() ? nullptr : o.display.c_str());
  if (display == nullptr) fail("cannot open display");
  Window root = DefaultRootWindow(display);
  XImage* picture = nullptr;
  int picture_width = 0, picture_height = 0;
  if (!o.png.empty()) {
    picture = load_png(display, o.png, picture_width, picture_height);
    o.width = std::max(picture_width, o.canvas_width);
    o.height = std::max(picture_height, o.canvas_height);
  }

  XSetWindowAttributes attributes{};
  attributes.background_pixel = o.color;
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask |
                          StructureNotifyMask | FocusChangeMask | PropertyChangeMask;
  if (o.motion) attributes.event_mask |= PointerMotionMask;
  Window window = XCreateWindow(display, root, o.x, o.y, static_cast<unsigned>(o.width),
                                static_cast<unsigned>(o.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixel | CWEventMask, &attributes);

  XClassHint class_hint{o.name.data(), o.klass.data()};
  XSetClassHint(display, window, &class_hint);
  XStoreName(display, window, o.title.c_str());
  Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
  Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  XChangeProperty(display, window, net_wm_name, utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(o.title.data()), static_cast<int>(o.title.size()));
  if (o.set_pid) {
    long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
  }
  if (o.transient_for != 0) XSetTransientForHint(display, window, o.transient_for);
  // Without position hints the window manager picks its own place for the window.
  XSizeHints size_hints{};
  size_hints.flags = USPosition | USSize | PPosition | PSize;
  size_hints.x = o.x;
  size_hints.y = o.y;
  size_hints.width = o.width;
  size_hints.height = o.height;
  XSetWMNormalHints(display, window, &size_hints);
  XWMHints wm_hints{};
  wm_hints.flags = InputHint | StateHint;
  wm_hints.input = True;
  wm_hints.initial_state = NormalState;
  XSetWMHints(display, window, &wm_hints);
  PingWatch ping{XInternAtom(display, "WM_PROTOCOLS", False), XInternAtom(display, "_NET_WM_PING", False)};
  XSetWMProtocols(display, window, &ping.net_wm_ping, 1);
  XMapWindow(display, window);
  XFlush(display);

  Atom wm_state = XInternAtom(display, "WM_STATE", False);
  Atom frame_extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  Atom wm_check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  auto has = [&](Window w, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, w, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data);
    if (data != nullptr) XFree(data);
    return type != 0;
  };
  const bool managed_by_wm = has(root, wm_check);
  bool mapped = false, exposed = false, ready = false;
  GC gc = XCreateGC(display, window, 0, nullptr);
  // The window's content is kept in a pixmap and copied to the window whole: one request, so a
  // screen reader never sees half of a redraw.
  Pixmap canvas = 0;
  auto draw_picture = [&](int x, int y) {
    XSetForeground(display, gc, o.color);
    XFillRectangle(display, canvas, gc, 0, 0, static_cast<unsigned>(o.width), static_cast<unsigned>(o.height));
    XPutImage(display, canvas, gc, picture, 0, 0, x, y, static_cast<unsigned>(picture_width),
              static_cast<unsigned>(picture_height));
  };
  auto show_canvas = [&] { XCopyArea(display, canvas, window, gc, 0, 0, o.width, o.height, 0, 0); };
  if (picture != nullptr) {
    canvas = XCreatePixmap(display, window, static_cast<unsigned>(o.width), static_cast<unsigned>(o.height),
                           static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))));
    draw_picture(0, 0);
  }

  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  std::string commands;
  int pending_syncs = 0;
  bool holding = false;
  int picture_x = 0, picture_y = 0;
  for (;;) {
    if (holding) {
      XEvent unused;
      ping.seen = false;
      XCheckIfEvent(display, &unused, note_ping, reinterpret_cast<XPointer>(&ping));
      holding = !ping.seen;
    }
    while (!holding && XPending(display) > 0) {
      XEvent e;
      XNextEvent(display, &e);
      char line[512];
      switch (e.type) {
        case MapNotify: mapped = true; break;
        case Expose:
          exposed = true;
          if (picture != nullptr) show_canvas();
          break;
        case MappingNotify: XRefreshKeyboardMapping(&e.xmapping); break;
        case ClientMessage:
          if (is_ping(e, ping)) {
            e.xclient.window = root;
            XSendEvent(display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
          }
          break;
        case ButtonPress:
        case ButtonRelease:
          std::snprintf(line, sizeof line,
                        "{\"event\":\"%s\",\"button\":%u,\"x\":%d,\"y\":%d,\"x_root\":%d,\"y_root\":%d,"
                        "\"state\":%u,\"time\":%lu}",
                        e.type == ButtonPress ? "button_press" : "button_release", e.xbutton.button, e.xbutton.x,
                        e.xbutton.y, e.xbutton.x_root, e.xbutton.y_root, e.xbutton.state, e.xbutton.time);
          emit(line);
          break;
        case MotionNotify:
          std::snprintf(line, sizeof line,
                        "{\"event\":\"motion\",\"x\":%d,\"y\":%d,\"x_root\":%d,\"y_root\":%d,\"state\":%u,"
                        "\"time\":%lu}",
                        e.xmotion.x, e.xmotion.y, e.xmotion.x_root, e.xmotion.y_root, e.xmotion.state, e.xmotion.time);
          emit(line);
          break;
        case KeyPress:
        case KeyRelease: {
          KeySym keysym = 0;
          char buffer[16];
          XLookupString(&e.xkey, buffer, sizeof buffer, &keysym, nullptr);
          std::snprintf(line, sizeof line,
                        "{\"event\":\"%s\",\"keycode\":%u,\"keysym\":%lu,\"state\":%u,\"time\":%lu,\"text\":",
                        e.type == KeyPress ? "key_press" : "key_release", e.xkey.keycode, keysym, e.xkey.state,
                        e.xkey.time);
          emit(line + json_string(keysym_text(keysym)) + "}");
          break;
        }
        case FocusIn:
        case FocusOut:
          if (e.xfocus.mode == NotifyNormal && e.xfocus.detail != NotifyPointer) {
            emit(e.type == FocusIn ? "{\"event\":\"focus_in\"}" : "{\"event\":\"focus_out\"}");
          }
          break;
        default: break;
      }
      if (!ready && mapped && exposed && (!managed_by_wm || (has(window, wm_state) && has(window, frame_extents)))) {
        ready = true;
        char line2[256];
        std::snprintf(line2, sizeof line2, "{\"event\":\"ready\",\"window\":%lu,\"pid\":%d,\"managed\":%s}", window,
                      getpid(), managed_by_wm ? "true" : "false");
        emit(line2);
      }
    }
    if (!holding && pending_syncs > 0) {
      // Every event the server sent before this round trip is now in the queue; report them first.
      XSync(display, False);
      if (XPending(display) > 0) continue;
      --pending_syncs;
      emit("{\"event\":\"synced\"}");
      continue;
    }
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[256];
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) break;
      commands.append(buffer, static_cast<std::size_t>(n));
      for (auto end = commands.find('\n'); end != std::string::npos; end = commands.find('\n')) {
        if (commands.compare(0, end, "sync") == 0) ++pending_syncs;
        if (commands.compare(0, end, "release") == 0) holding = false;
        if (commands.compare(0, end, "hold") == 0) {
          holding = true;
          emit("{\"event\":\"holding\"}");
        }
        if (picture != nullptr &&
            std::sscanf(commands.substr(0, end).c_str(), "picture %d %d", &picture_x, &picture_y) == 2) {
          draw_picture(picture_x, picture_y);
          show_canvas();
          XSync(display, False);
          emit("{\"event\":\"picture_moved\"}");
        }
        commands.erase(0, end + 1);
      }
    }
  }
  XFreeGC(display, gc);
  XCloseDisplay(display);
  return 0;
}
