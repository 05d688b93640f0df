// Windows family on X11: EWMH properties when a window manager runs, the bare window tree when none
// does. Every request naming a foreign window runs under an ErrorTrap.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/windows.h"
#include "platform/x11/connection.h"
#include "platform/x11/properties.h"
#include "platform/x11/window_batch.h"

namespace velto::platform {
namespace {

using x11::Connection;
using x11::ErrorTrap;

// The ICCCM number that WM_STATE holds in its first item for a minimised client.
constexpr long kIconicState = 3;
// Owner chains are short; the bound only guards against a WM_TRANSIENT_FOR cycle.
constexpr int kMaxOwnerDepth = 32;

// The methods share nothing but the display name and look up the calling thread's connection on
// each call. Without a connection they give their empty answer: an empty list, zero, false or
// nullopt. A foreign window can be destroyed between any two requests, so a failed request is
// taken as an answer about that window.
class X11Windows final : public Windows {
 public:
  explicit X11Windows(std::string display_name) : display_name_(std::move(display_name)) {}

  std::vector<Hwnd> enum_windows() override {
    Connection* c = connection();
    if (c == nullptr) return {};
    std::vector<Hwnd> result;
    if (c->window_manager_running()) {
      // The stacking list runs from bottom to top. It is copied backwards below so that the
      // topmost window comes first: 5, 7, 9 becomes 9, 7, 5.
      auto stacking = x11::read_longs(c->display(), c->root(), c->atoms().net_client_list_stacking, XA_WINDOW);
      if (!stacking || stacking->empty()) {
        // This list is in mapping order, oldest first, so after this fallback the reversed result
        // tells age and not stacking.
        stacking = x11::read_longs(c->display(), c->root(), c->atoms().net_client_list, XA_WINDOW);
      }
      if (stacking) result.assign(stacking->rbegin(), stacking->rend());
      return result;
    }
    // Without a window manager the mapped, managed-looking children of the root are the top-levels.
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    ErrorTrap trap(c->display());
    if (XQueryTree(c->display(), c->root(), &root_return, &parent, &children, &count) == 0) return {};
    // XQueryTree also lists children from bottom to top, so counting down gives the same
    // topmost-first order. The test comes before the decrement, which keeps the unsigned counter
    // from wrapping when there are no children.
    for (unsigned i = count; i-- > 0;) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(c->display(), children[i], &attributes) == 0) continue;
      // Override-redirect windows are menus, tooltips and the like, which a window manager would
      // leave alone; an input-only window has nothing to show.
      if (attributes.override_redirect || attributes.map_state != IsViewable || attributes.c_class != InputOutput)
        continue;
      result.push_back(children[i]);
    }
    if (children != nullptr) XFree(children);
    return result;
  }

  bool is_window(Hwnd hwnd) override {
    Connection* c = connection();
    if (c == nullptr || hwnd == 0) return false;
    ErrorTrap trap(c->display());
    XWindowAttributes attributes;
    // The attributes need a reply from the server, so a BadWindow error for a destroyed window has
    // arrived by the time the trap is read.
    return XGetWindowAttributes(c->display(), hwnd, &attributes) != 0 && !trap.failed();
  }

  std::uint32_t window_process_id(Hwnd hwnd) override {
    Connection* c = connection();
    if (c == nullptr || hwnd == 0) return 0;
    auto pid = x11::read_longs(c->display(), hwnd, c->atoms().net_wm_pid, XA_CARDINAL, 1);
    if (!pid) return 0;  // gone
    // An empty list, unlike nullopt, means that the window exists but lacks the property; just
    // then is the X-Resource extension asked.
    if (!pid->empty()) return static_cast<std::uint32_t>((*pid)[0]);
    return pid_from_x_resource(c, hwnd);
  }

  // Nullopt means that the window could not be read, an empty string that it has no class. The
  // hint's two strings belong to Xlib's allocator, so the class is copied before both are freed.
  std::optional<std::string> class_name(Hwnd hwnd) override {
    Connection* c = connection();
    if (c == nullptr || hwnd == 0) return std::nullopt;
    ErrorTrap trap(c->display());
    XClassHint hint{};
    Status ok = XGetClassHint(c->display(), hwnd, &hint);
    std::string result = ok != 0 && hint.res_class != nullptr ? hint.res_class : "";
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    if (trap.failed()) return std::nullopt;
    return result;
  }

  std::optional<std::string> window_text(Hwnd hwnd) override {
    Connection* c = connection();
    if (c == nullptr || hwnd == 0) return std::nullopt;
    // Tested first so that a window that is gone gives nullopt, while a live one without any title
    // ends up with an empty string below.
    if (!is_window(hwnd)) return std::nullopt;
    if (auto name = x11::read_text(c->display(), hwnd, c->atoms().net_wm_name, c->atoms().utf8_string)) return name;
    ErrorTrap trap(c->display());
    XTextProperty property{};
    if (XGetWMName(c->display(), hwnd, &property) == 0 || trap.failed()) {
      return trap.failed() ? std::nullopt : std::optional<std::string>("");
    }
    std::string result;
    char** list = nullptr;
    int count = 0;
    // A positive return counts the characters that could not be converted, and the list is still
    // usable then; only negative values are errors. The first string of the list is the title.
    if (Xutf8TextPropertyToTextList(c->display(), &property, &list, &count) >= Success && count > 0 && list) {
      result = list[0];
    }
    if (list != nullptr) XFreeStringList(list);
    if (property.value != nullptr) XFree(property.value);
    return result;
  }

  bool is_visible(Hwnd hwnd) override {
    Connection* c = connection();
    if (c == nullptr || hwnd == 0) return false;
    ErrorTrap trap(c->display());
    XWindowAttributes attributes;
    if (XGetWindowAttributes(c->display(), hwnd, &attributes) == 0 || trap.failed()) return false;
    // A minimised window is usually unmapped, so the map state alone would call it invisible; here
    // it counts as visible.
    return attributes.map_state == IsViewable || is_iconic(hwnd);
  }

  bool is_iconic(Hwnd hwnd) override {
    Connection* c = connection();
    if (c == nullptr || hwnd == 0) return false;
    auto state = x11::read_longs(c->display(), hwnd, c->atoms().wm_state, c->atoms().wm_state, 2);
    if (!state) return false;
    if (!state->empty() && static_cast<long>((*state)[0]) == kIconicState) return true;
    // Some window managers mark a minimised window just with the hidden atom in _NET_WM_STATE, so
    // it is looked for when WM_STATE does not say iconic.
    auto net_state = x11::read_longs(c->display(), hwnd, c->atoms().net_wm_state, XA_ATOM);
    return net_state && std::ranges::find(*net_state, c->atoms().net_wm_state_hidden) != net_state->end();
  }

  Hwnd foreground_window() override {
    Connection* c = connection();
    if (c == nullptr) return 0;
    if (c->window_manager_running()) {
      auto active = x11::read_longs(c->display(), c->root(), c->atoms().net_active_window, XA_WINDOW, 1);
      if (active && !active->empty()) return (*active)[0];
    }
    // Reached without a window manager, or when it publishes no active window. The input focus may
    // sit on a child, so top_level_of climbs from there to the window the callers know.
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(c->display(), &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == c->root()) return 0;
    return top_level_of(c, focus);
  }

  // True means that the requests went through without an X error. With a window manager it does
  // not mean that the window is active yet, since the manager handles the message in its own time.
  bool set_foreground_window(Hwnd hwnd) override {
    Connection* c = connection();
    if (c == nullptr || hwnd == 0 || hwnd == c->root() || !is_window(hwnd)) return false;
    if (c->window_manager_running()) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = hwnd;
      event.xclient.message_type = c->atoms().net_active_window;
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;  // source: a pager or tool, which window managers obey
      event.xclient.data.l[1] = CurrentTime;
      // EWMH wants the requestor's active window here. It is read before the trap below is set, so
      // that the trap covers just the sending.
      event.xclient.data.l[2] = static_cast<long>(foreground_window());
      ErrorTrap trap(c->display());
      XSendEvent(c->display(), c->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
      // XSendEvent gets no reply, so an error would show up only after a sync.
      return !trap.sync_failed();
    }
    ErrorTrap trap(c->display());
    XMapRaised(c->display(), hwnd);
    // The focus can only go to a viewable window: wait for the map to be processed first.
    XSync(c->display(), False);
    XSetInputFocus(c->display(), hwnd, RevertToPointerRoot, CurrentTime);
    return !trap.sync_failed();
  }

  bool restore_window(Hwnd hwnd) override {
    Connection* c = connection();
    if (c == nullptr || hwnd == 0) return false;
    // Mapping an iconic client moves it back to the normal state (ICCCM 4.1.4).
    ErrorTrap trap(c->display());
    XMapWindow(c->display(), hwnd);
    return !trap.sync_failed();
  }

  // A tracking run asks this on every tick: its four requests go out together on the thread's own
  // connection and cost one round trip where the Xlib calls one by one cost four.
  std::optional<Rect> window_rect(Hwnd hwnd) override {
    Connection* c = connection();
    if (c == nullptr || hwnd == 0) return std::nullopt;
    if (hwnd == c->root()) return Rect{0, 0, c->screen_width(), c->screen_height()};
    const WindowQuestion question(WindowQuestion::Kind::WindowRect, hwnd);
    const WindowAnswers answers = x11::answer_in_order(*c, std::span(&question, 1));
    const auto found = answers.find(question);
    // A question without an entry is treated like an entry holding nullopt: the window has no
    // rectangle to give.
    if (found == answers.end()) return std::nullopt;
    return std::get<std::optional<Rect>>(found->second);
  }

  std::optional<Rect> client_rect_on_screen(Hwnd hwnd) override {
    Connection* c = connection();
    if (c == nullptr || hwnd == 0) return std::nullopt;
    if (hwnd == c->root()) return Rect{0, 0, c->screen_width(), c->screen_height()};
    ErrorTrap trap(c->display());
    XWindowAttributes attributes;
    if (XGetWindowAttributes(c->display(), hwnd, &attributes) == 0 || trap.failed()) return std::nullopt;
    // The attributes give x and y relative to the parent, which may be a window manager's frame,
    // so only width and height are used from them. An origin at (100, 80) and a size of 800 by 600
    // give the rectangle 100, 80, 900, 680.
    auto origin = client_to_screen(hwnd, {0, 0});
    if (!origin) return std::nullopt;
    return Rect{origin->x, origin->y, origin->x + attributes.width, origin->y + attributes.height};
  }

  std::optional<Point> client_to_screen(Hwnd hwnd, Point client) override {
    Connection* c = connection();
    if (c == nullptr || hwnd == 0) return std::nullopt;
    ErrorTrap trap(c->display());
    int x = 0, y = 0;
    Window child = 0;
    // The translation also fails without an X error when the two windows are on different screens,
    // so both the return value and the trap are tested.
    if (XTranslateCoordinates(c->display(), hwnd, c->root(), client.x, client.y, &x, &y, &child) == 0 ||
        trap.failed()) {
      return std::nullopt;
    }
    return Point{x, y};
  }

  Hwnd window_from_point(Point screen) override {
    Connection* c = connection();
    if (c == nullptr) return 0;
    if (screen.x < 0 || screen.y < 0 || screen.x >= c->screen_width() || screen.y >= c->screen_height()) return 0;
    // Descend through the windows under the point until one carries WM_STATE: one round trip per
    // level, where a search of the whole tree would need one per window.
    Window current = c->root();
    // The root's own child under the point, kept as the answer when no window on the way down
    // carries WM_STATE or when one disappears during the descent.
    Window top_child = 0;
    for (int depth = 0; depth < kMaxOwnerDepth; ++depth) {
      ErrorTrap trap(c->display());
      int x = 0, y = 0;
      Window child = 0;
      // With the root as source and current as destination, child receives the direct child of
      // current that lies under the point, or None at the innermost window.
      if (XTranslateCoordinates(c->display(), c->root(), current, screen.x, screen.y, &x, &y, &child) == 0 ||
          trap.failed() || child == None) {
        break;
      }
      if (top_child == 0) top_child = child;
      current = child;
      auto managed = x11::has_property(c->display(), current, c->atoms().wm_state);
      if (!managed) break;
      if (*managed) return current;
    }
    return top_child;
  }

  // Follows WM_TRANSIENT_FOR upwards and returns the last window reached, which is hwnd itself
  // when it has no owner. A window that is gone gives 0.
  Hwnd root_owner(Hwnd hwnd) override {
    Connection* c = connection();
    if (c == nullptr || hwnd == 0 || !is_window(hwnd)) return 0;
    Hwnd current = hwnd;
    for (int depth = 0; depth < kMaxOwnerDepth; ++depth) {
      ErrorTrap trap(c->display());
      Window owner = 0;
      if (XGetTransientForHint(c->display(), current, &owner) == 0 || trap.failed()) break;
      // Some dialogs name the root as owner, meaning their whole group; following it would make
      // the desktop the owner of them all.
      if (owner == 0 || owner == c->root() || owner == current) break;
      current = owner;
    }
    return current;
  }

  Hwnd desktop_window() override {
    Connection* c = connection();
    return c == nullptr ? 0 : c->root();
  }

  WindowAnswers answer_together(std::span<const WindowQuestion> questions) override {
    Connection* c = connection();
    if (c == nullptr) return {};
    return x11::answer_together(*c, display_name_, questions);
  }

 private:
  // May return null, so callers test it before use. The pointer belongs to the calling thread and
  // is therefore not kept in a member.
  Connection* connection() { return Connection::for_this_thread(display_name_); }

  // Old toolkits never set _NET_WM_PID; the server knows which local client created the window.
  static std::uint32_t pid_from_x_resource(Connection* c, Hwnd hwnd) {
    int event_base = 0, error_base = 0;
    if (!XResQueryExtension(c->display(), &event_base, &error_base)) return 0;
    XResClientIdSpec spec{static_cast<XID>(hwnd), XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    ErrorTrap trap(c->display());
    if (XResQueryClientIds(c->display(), 1, &spec, &count, &values) != Success || trap.failed()) return 0;
    std::uint32_t pid = 0;
    for (long i = 0; i < count; ++i) {
      if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
        pid_t found = XResGetClientPid(&values[i]);
        // The server reports no usable process id for a client on another machine; then the result
        // stays 0, which callers read as unknown.
        if (found > 0) pid = static_cast<std::uint32_t>(found);
      }
    }
    XResClientIdsDestroy(count, values);
    return pid;
  }

  // The client window that a focused window belongs to: the focus may sit on a frame, on the client
  // or on one of the client's children.
  static Hwnd top_level_of(Connection* c, Window window) {
    Window current = window;
    for (int depth = 0; depth < kMaxOwnerDepth; ++depth) {
      // Tested before climbing, so the innermost window with WM_STATE wins over the frame around
      // it.
      auto managed = x11::has_property(c->display(), current, c->atoms().wm_state);
      if (!managed) return 0;
      if (*managed) return current;
      ErrorTrap trap(c->display());
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(c->display(), current, &root, &parent, &children, &count) == 0 || trap.failed()) return 0;
      // The children are not needed, but XQueryTree allocates the list anyway and leaves it to the
      // caller to free.
      if (children != nullptr) XFree(children);
      if (parent == root) return current;  // a root child without WM_STATE: no window manager
      current = parent;
    }
    return 0;
  }

  std::string display_name_;
};

}  // namespace

std::expected<std::string, std::string> process_image_path(std::uint32_t pid) {
  if (pid == 0) return std::unexpected("no process image for process 0");
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string path(4096, '\0');
  ssize_t length = readlink(link.c_str(), path.data(), path.size());
  if (length < 0) {
    return std::unexpected("cannot read the executable of process " + std::to_string(pid) + ": " +
                           std::strerror(errno));
  }
  // readlink writes no terminator and returns the length, so the buffer is cut to what was
  // written.
  path.resize(static_cast<std::size_t>(length));
  return path;
}

// Creating the object only stores the name. A display that cannot be reached therefore shows up
// later, as empty answers from the methods.
std::shared_ptr<Windows> default_windows() { return std::make_shared<X11Windows>(""); }

std::shared_ptr<Windows> windows_on_display(std::string_view display_name) {
  return std::make_shared<X11Windows>(std::string(display_name));
}

}  // namespace velto::platform
