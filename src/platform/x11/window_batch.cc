/*
 * Answers a list of window questions in two passes over XCB: the first sends every request the
 * questions may need, the second builds each answer from the replies. answer_together takes a link
 * cached for the thread, answer_in_order borrows the XCB side of the caller's Xlib connection, and
 * both hand it to answer_on, which makes one Batch per call. The Batch keys its requests, so
 * questions about the same window share them and the second pass finds what the first sent. A
 * question it cannot settle gets no entry, and a broken connection empties the whole result.
 */
#include "platform/x11/window_batch.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace velto::platform::x11 {
namespace {

using Kind = WindowQuestion::Kind;

// Lengths (in 32-bit units) that the Xlib calls ask for, so that long properties are cut alike.
constexpr std::uint32_t kClassHintLength = 8192;  // XGetClassHint: BUFSIZ
// A unit is four bytes, so this lets through 262144 bytes of a title.
constexpr std::uint32_t kTextLength = 1 << 16;    // read_text
constexpr std::uint32_t kWmNameLength = 1000000;  // XGetWMName
// A window list holds one id per unit, so at most its first 1024 ids are read.
constexpr std::uint32_t kListLength = 1024;       // read_longs' default

// XCB allocates replies with malloc, so they must go back through free, not delete.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};

// The XCB connection of one thread to one display, and the window manager's check window it saw
// last (asked ahead in the next batch). The XCB side of an Xlib connection belongs to Xlib.
struct Link {
  xcb_connection_t* connection = nullptr;
  // 0 means none was seen yet, and then nothing is asked ahead.
  xcb_window_t last_check_window = 0;
  // False for a link borrowed from Xlib: disconnecting there would close the connection under the
  // caller's Display.
  bool owned = true;
  ~Link() {
    if (owned && connection != nullptr) xcb_disconnect(connection);
  }
};

// The link stays owned by the thread's map. The pointer holds until the thread ends or a later
// call with the same name finds the connection broken and replaces it. Being per thread, the map
// needs no lock.
Link* link_for_this_thread(std::string_view display_name) {
  thread_local std::map<std::string, std::unique_ptr<Link>, std::less<>> links;
  auto found = links.find(display_name);
  if (found != links.end()) {
    // An XCB connection in error never recovers. Erasing the link disconnects it, and the new one
    // below starts without a remembered check window.
    if (xcb_connection_has_error(found->second->connection) == 0) return found->second.get();
    links.erase(found);
  }
  auto link = std::make_unique<Link>();
  const std::string name(display_name);
  // A null name makes XCB take the display from DISPLAY. The string copy is needed because a
  // string_view need not end in a NUL.
  link->connection = xcb_connect(name.empty() ? nullptr : name.c_str(), nullptr);
  // xcb_connect returns an object even when it fails, so the error has to be asked for, and the
  // object still has to be disconnected, which the Link's destructor does here. A failure is not
  // cached: the next call tries again.
  if (xcb_connection_has_error(link->connection) != 0) return nullptr;
  return links.emplace(name, std::move(link)).first->second.get();
}

// A request sent now whose reply is read on first use; nullptr when the request failed (the
// window is gone) or the connection broke.
template <typename Cookie, typename Reply, Reply* (*Fetch)(xcb_connection_t*, Cookie, xcb_generic_error_t**)>
class Pending {
 public:
  explicit Pending(Cookie cookie) : cookie_(cookie) {}
  // Waits for the reply the first time only; later calls return the same pointer, or nullptr again
  // after a failure. The reply belongs to this object, so the pointer must not outlive it.
  const Reply* get(xcb_connection_t* connection) {
    if (!fetched_) {
      xcb_generic_error_t* error = nullptr;
      // The X error for a gone window is handed back through `error` and freed here, so it does
      // not turn up among the connection's events.
      reply_.reset(Fetch(connection, cookie_, &error));
      std::free(error);
      fetched_ = true;
    }
    return reply_.get();
  }
  // A reply never read would stay queued on the connection for good.
  void discard(xcb_connection_t* connection) {
    if (!fetched_) xcb_discard_reply(connection, cookie_.sequence);
    fetched_ = true;
  }

 private:
  Cookie cookie_;
  bool fetched_ = false;
  std::unique_ptr<Reply, FreeReply> reply_;
};

using PendingAttributes = Pending<xcb_get_window_attributes_cookie_t, xcb_get_window_attributes_reply_t,
                                  xcb_get_window_attributes_reply>;
using PendingGeometry = Pending<xcb_get_geometry_cookie_t, xcb_get_geometry_reply_t, xcb_get_geometry_reply>;
using PendingProperty = Pending<xcb_get_property_cookie_t, xcb_get_property_reply_t, xcb_get_property_reply>;
using PendingTranslation = Pending<xcb_translate_coordinates_cookie_t, xcb_translate_coordinates_reply_t,
                                   xcb_translate_coordinates_reply>;

// The 32-bit items of a property reply of the given type, as read_longs gives them: none when the
// type or format differs.
std::vector<std::uint32_t> longs_of(const xcb_get_property_reply_t& reply, Atom type) {
  // A property that is not set comes back as a reply of type None and format 0, so it ends here
  // too.
  if (reply.type != type || reply.format != 32) return {};
  const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(&reply));
  // The value length is in bytes: 16 bytes of frame extents make 4 items.
  return {items, items + xcb_get_property_value_length(&reply) / 4};
}

// The length comes from the reply, so NULs inside the value are kept; class_of depends on that.
std::string bytes_of(const xcb_get_property_reply_t& reply) {
  return {static_cast<const char*>(xcb_get_property_value(&reply)),
          static_cast<std::size_t>(xcb_get_property_value_length(&reply))};
}

// The class part of WM_CLASS ("name\0class\0") as XGetClassHint cuts it: a value without a NUL
// has an empty class.
std::string class_of(const std::string& wm_class) {
  // For "xterm\0XTerm\0", 12 bytes, name_end is 5 and the class is read from offset 6 up to the
  // next NUL: "XTerm". For "xterm" without a NUL, name_end equals the size and the class is empty.
  const std::size_t name_end = std::strlen(wm_class.c_str());
  if (name_end >= wm_class.size()) return "";
  return std::string(wm_class.c_str() + name_end + 1);
}

// Lives for one set of questions. send() must have run for all of them before the first answer(),
// or the replies are waited for one after another. It keeps references to the connection and the
// link, which must outlive it.
class Batch {
 public:
  Batch(Connection& xlib, Link& link) : xlib_(xlib), link_(link), c_(link.connection) {}
  // Some replies are asked for on a guess and never read, such as WM_NAME when the UTF-8 title was
  // there. On a cached link they would pile up from batch to batch.
  ~Batch() {
    for (auto& [window, pending] : attributes_) pending.discard(c_);
    for (auto& [window, pending] : geometries_) pending.discard(c_);
    for (auto& [key, pending] : properties_) pending.discard(c_);
    for (auto& [key, pending] : translations_) pending.discard(c_);
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Sends every request that the answer to `q` may need.
  void send(const WindowQuestion& q) {
    const auto& atoms = xlib_.atoms();
    switch (q.kind) {
      case Kind::IsWindow:
        if (q.hwnd != 0) request_attributes(q.hwnd);
        break;
      case Kind::ProcessId:
        if (q.hwnd != 0) request_property(q.hwnd, atoms.net_wm_pid, XA_CARDINAL, 1);
        break;
      case Kind::ClassName:
        if (q.hwnd != 0) request_property(q.hwnd, XA_WM_CLASS, XA_STRING, kClassHintLength);
        break;
      case Kind::WindowText:
        if (q.hwnd == 0) break;
        request_attributes(q.hwnd);
        request_property(q.hwnd, atoms.net_wm_name, atoms.utf8_string, kTextLength);
        // Only needed when the UTF-8 title is missing, but waiting to learn that would cost a
        // second round trip.
        request_property(q.hwnd, XA_WM_NAME, AnyPropertyType, kWmNameLength);
        break;
      case Kind::Foreground:
        send_window_manager_check();
        request_property(xlib_.root(), atoms.net_active_window, XA_WINDOW, 1);
        break;
      case Kind::EnumWindows:
        send_window_manager_check();
        request_property(xlib_.root(), atoms.net_client_list_stacking, XA_WINDOW, kListLength);
        // Both lists are asked for, since which one counts is known only from the first reply.
        request_property(xlib_.root(), atoms.net_client_list, XA_WINDOW, kListLength);
        break;
      case Kind::ClientToScreen:
        if (q.hwnd != 0) request_translation(q.hwnd, q.point);
        break;
      case Kind::WindowRect:
        // The window rectangle is the client rectangle widened by the frame, so this adds the
        // extents and falls through to the client's requests. The root has no frame to ask about.
        if (q.hwnd != 0 && q.hwnd != xlib_.root()) request_property(q.hwnd, atoms.net_frame_extents, XA_CARDINAL, 4);
        [[fallthrough]];
      case Kind::ClientRect:
        // The root's rectangle comes from the screen size that `xlib_` holds, so it needs no
        // request.
        if (q.hwnd == 0 || q.hwnd == xlib_.root()) break;
        request_attributes(q.hwnd);
        request_geometry(q.hwnd);
        request_translation(q.hwnd, {0, 0});
        break;
      default: break;
    }
  }

  // The answer from the replies; nullopt when this kind, or this case of it, is left to the single
  // call.
  std::optional<WindowAnswer> answer(const WindowQuestion& q) {
    const auto& atoms = xlib_.atoms();
    switch (q.kind) {
      case Kind::IsWindow: return WindowAnswer(q.hwnd != 0 && attributes(q.hwnd) != nullptr);
      case Kind::ProcessId: {
        if (q.hwnd == 0) return WindowAnswer(std::uint32_t{0});
        const auto* reply = property(q.hwnd, atoms.net_wm_pid, XA_CARDINAL, 1);
        // No reply means the window is gone, which answers 0. A window that exists without the
        // property does reply, and goes on to the empty case below.
        if (reply == nullptr) return WindowAnswer(std::uint32_t{0});
        const auto pid = longs_of(*reply, XA_CARDINAL);
        if (pid.empty()) return std::nullopt;  // the X-Resource query decides
        return WindowAnswer(std::uint32_t{pid[0]});
      }
      case Kind::ClassName: {
        if (q.hwnd == 0) return WindowAnswer(std::optional<std::string>());
        const auto* reply = property(q.hwnd, XA_WM_CLASS, XA_STRING, kClassHintLength);
        if (reply == nullptr) return WindowAnswer(std::optional<std::string>());
        // The window exists but has no usable WM_CLASS: an empty string, as distinct from the
        // empty optional for a window that is gone.
        if (reply->type != XA_STRING || reply->format != 8) return WindowAnswer(std::optional<std::string>(""));
        return WindowAnswer(std::optional<std::string>(class_of(bytes_of(*reply))));
      }
      case Kind::WindowText: return window_text(q.hwnd);
      case Kind::Foreground: {
        auto running = window_manager_running();
        if (!running || !*running) return std::nullopt;  // the focus decides
        const auto* reply = property(xlib_.root(), atoms.net_active_window, XA_WINDOW, 1);
        if (reply == nullptr) return std::nullopt;
        const auto active = longs_of(*reply, XA_WINDOW);
        if (active.empty()) return std::nullopt;
        // An id of 0 in the property is passed on as it is.
        return WindowAnswer(Hwnd{active[0]});
      }
      case Kind::EnumWindows: {
        auto running = window_manager_running();
        if (!running || !*running) return std::nullopt;  // the window tree decides
        const auto* stacking = property(xlib_.root(), atoms.net_client_list_stacking, XA_WINDOW, kListLength);
        const auto* clients = property(xlib_.root(), atoms.net_client_list, XA_WINDOW, kListLength);
        std::vector<std::uint32_t> list;
        if (stacking != nullptr) list = longs_of(*stacking, XA_WINDOW);
        // An empty stacking list counts like a missing one, and the plain client list takes its
        // place.
        if (stacking == nullptr || list.empty()) {
          if (clients == nullptr) return WindowAnswer(std::vector<Hwnd>{});
          list = longs_of(*clients, XA_WINDOW);
        }
        // The stacking list runs from bottom to top and the answer from top to bottom: ids 3, 7, 9
        // come out as 9, 7, 3.
        return WindowAnswer(std::vector<Hwnd>(list.rbegin(), list.rend()));
      }
      case Kind::ClientToScreen: {
        if (q.hwnd == 0) return WindowAnswer(std::optional<Point>());
        return WindowAnswer(translated(q.hwnd, q.point));
      }
      case Kind::ClientRect: return WindowAnswer(client_rect(q.hwnd));
      case Kind::WindowRect: {
        if (q.hwnd == 0) return WindowAnswer(std::optional<Rect>());
        auto rect = client_rect(q.hwnd);
        if (!rect || q.hwnd == xlib_.root()) return WindowAnswer(rect);
        const auto* reply = property(q.hwnd, atoms.net_frame_extents, XA_CARDINAL, 4);
        if (reply == nullptr) return WindowAnswer(std::optional<Rect>());
        const auto extents = longs_of(*reply, XA_CARDINAL);
        // The order is left, right, top, bottom. A client at 100,200 to 900,800 with extents 2, 2,
        // 30, 2 gives 98,170 to 902,802. Without four items the client rectangle stands as the
        // answer.
        if (extents.size() == 4) {
          rect->left -= static_cast<std::int32_t>(extents[0]);
          rect->right += static_cast<std::int32_t>(extents[1]);
          rect->top -= static_cast<std::int32_t>(extents[2]);
          rect->bottom += static_cast<std::int32_t>(extents[3]);
        }
        return WindowAnswer(rect);
      }
      default: return std::nullopt;
    }
  }

 private:
  // The request_ calls send a request once (nothing when it went out already); the others read its
  // reply, waiting for it. send() makes only requests, so the whole batch waits once.
  PendingAttributes& request_attributes(Hwnd window) {
    // Looked up before emplace, because building emplace's argument would already send a second
    // request, whose cookie would then be lost.
    auto found = attributes_.find(window);
    if (found == attributes_.end()) {
      found = attributes_.emplace(window, xcb_get_window_attributes(c_, static_cast<xcb_window_t>(window))).first;
    }
    return found->second;
  }
  // If send() did not ask for this window, the request goes out now and costs a round trip of its
  // own.
  const xcb_get_window_attributes_reply_t* attributes(Hwnd window) { return request_attributes(window).get(c_); }

  PendingGeometry& request_geometry(Hwnd window) {
    auto found = geometries_.find(window);
    if (found == geometries_.end()) {
      found = geometries_.emplace(window, xcb_get_geometry(c_, static_cast<xcb_window_t>(window))).first;
    }
    return found->second;
  }
  const xcb_get_geometry_reply_t* geometry(Hwnd window) { return request_geometry(window).get(c_); }

  PendingProperty& request_property(Hwnd window, Atom name, Atom type, std::uint32_t length) {
    // The length is not part of the key: the first request for a property decides how much is
    // read. Every use of one property must therefore pass the same length in send() and answer().
    const auto key = std::make_tuple(window, name, type);
    auto found = properties_.find(key);
    if (found == properties_.end()) {
      // The first 0 is the delete flag, so reading leaves the property in place; the later one is
      // the offset, the start of the value.
      found = properties_
                  .emplace(key, xcb_get_property(c_, 0, static_cast<xcb_window_t>(window), static_cast<xcb_atom_t>(name),
                                                 static_cast<xcb_atom_t>(type), 0, length))
                  .first;
    }
    return found->second;
  }
  const xcb_get_property_reply_t* property(Hwnd window, Atom name, Atom type, std::uint32_t length) {
    return request_property(window, name, type, length).get(c_);
  }

  // XTranslateCoordinates sends 16-bit coordinates: larger ones are cut the same way here.
  PendingTranslation& request_translation(Hwnd window, Point point) {
    // An x of 70000 becomes 4464. The key holds the cut values, so points that are cut alike share
    // one request.
    const auto x = static_cast<std::int16_t>(point.x), y = static_cast<std::int16_t>(point.y);
    const auto key = std::make_tuple(window, x, y);
    auto found = translations_.find(key);
    if (found == translations_.end()) {
      found = translations_
                  .emplace(key, xcb_translate_coordinates(c_, static_cast<xcb_window_t>(window),
                                                          static_cast<xcb_window_t>(xlib_.root()), x, y))
                  .first;
    }
    return found->second;
  }
  const xcb_translate_coordinates_reply_t* translation(Hwnd window, Point point) {
    return request_translation(window, point).get(c_);
  }

  std::optional<Point> translated(Hwnd window, Point point) {
    const auto* reply = translation(window, point);
    // same_screen is 0 when the window is on another screen than the root, and the coordinates
    // then mean nothing.
    if (reply == nullptr || reply->same_screen == 0) return std::nullopt;
    return Point{reply->dst_x, reply->dst_y};
  }

  // XGetWindowAttributes needs both the attributes and the geometry of a window.
  std::optional<Rect> client_rect(Hwnd window) {
    if (window == 0) return std::nullopt;
    if (window == xlib_.root()) return Rect{0, 0, xlib_.screen_width(), xlib_.screen_height()};
    const auto* size = geometry(window);
    // The attributes only show that the window exists; the size comes from the geometry. Its x and
    // y are not used, being relative to the parent window, so the origin is translated to the root
    // instead.
    if (attributes(window) == nullptr || size == nullptr) return std::nullopt;
    auto origin = translated(window, {0, 0});
    if (!origin) return std::nullopt;
    // Right and bottom lie just past the last pixel: origin 10,20 with size 300 by 200 gives 310
    // and 220.
    return Rect{origin->x, origin->y, origin->x + size->width, origin->y + size->height};
  }

  // Three outcomes must stay apart: nullopt leaves the question to the single call, an empty
  // optional inside the answer means the window is gone, and an empty string is a window without a
  // title.
  std::optional<WindowAnswer> window_text(Hwnd window) {
    if (window == 0 || attributes(window) == nullptr) return WindowAnswer(std::optional<std::string>());
    const auto& atoms = xlib_.atoms();
    const auto* net_name = property(window, atoms.net_wm_name, atoms.utf8_string, kTextLength);
    if (net_name == nullptr) return WindowAnswer(std::optional<std::string>());
    // A UTF-8 title that is set but empty is an answer too, and WM_NAME is not consulted.
    if (net_name->type == atoms.utf8_string && net_name->format == 8) {
      return WindowAnswer(std::optional<std::string>(bytes_of(*net_name)));
    }
    const auto* name = property(window, XA_WM_NAME, AnyPropertyType, kWmNameLength);
    if (name == nullptr) return WindowAnswer(std::optional<std::string>());
    if (name->type == None) return WindowAnswer(std::optional<std::string>(""));
    if (name->format != 8) return std::nullopt;  // Xlib widens 16- and 32-bit items first
    std::string bytes = bytes_of(*name);
    // `text` points into `bytes`, which must stay alive and unchanged until the conversion is
    // done. At format 8 the item count equals the byte count.
    XTextProperty text{reinterpret_cast<unsigned char*>(bytes.data()), name->type, 8, bytes.size()};
    std::string result;
    char** list = nullptr;
    int count = 0;
    // A positive result counts characters that could not be converted and still comes with a list;
    // only negative values are failures. Of several strings the first is taken.
    if (Xutf8TextPropertyToTextList(xlib_.display(), &text, &list, &count) >= Success && count > 0 && list) {
      result = list[0];
    }
    if (list != nullptr) XFreeStringList(list);
    return WindowAnswer(std::optional<std::string>(result));
  }

  // The check window is asked ahead on the guess that it has not changed.
  void send_window_manager_check() {
    request_property(xlib_.root(), xlib_.atoms().net_supporting_wm_check, XA_WINDOW, 1);
    if (link_.last_check_window != 0) request_attributes(link_.last_check_window);
  }

  // Connection::window_manager_running from the replies; nullopt when the connection broke.
  std::optional<bool> window_manager_running() {
    const auto* reply = property(xlib_.root(), xlib_.atoms().net_supporting_wm_check, XA_WINDOW, 1);
    if (reply == nullptr) return std::nullopt;
    const auto check = longs_of(*reply, XA_WINDOW);
    // A missing property is a definite no, unlike the nullopt above, though both callers then give
    // up the question.
    if (check.size() != 1 || check[0] == 0) return false;
    // Kept before its attributes are read, so the next batch on this link asks about this window
    // ahead.
    link_.last_check_window = check[0];
    // A window manager that died can leave the property behind, so the window it names must still
    // exist. If it is the one asked ahead, the reply is already on its way; a new id costs one
    // more round trip.
    return attributes(check[0]) != nullptr;
  }

  Connection& xlib_;
  Link& link_;
  xcb_connection_t* c_;
  std::map<Hwnd, PendingAttributes> attributes_;
  std::map<Hwnd, PendingGeometry> geometries_;
  std::map<std::tuple<Hwnd, Atom, Atom>, PendingProperty> properties_;
  std::map<std::tuple<Hwnd, std::int16_t, std::int16_t>, PendingTranslation> translations_;
};

}  // namespace

namespace {

// The two loops must stay separate: the first only queues requests, and the first reply read in
// the second flushes them to the server. Replies left unread are discarded when `batch` goes out
// of scope.
WindowAnswers answer_on(Connection& xlib, Link& link, std::span<const WindowQuestion> questions) {
  Batch batch(xlib, link);
  for (const auto& question : questions) batch.send(question);
  WindowAnswers answers;
  for (const auto& question : questions) {
    if (auto answer = batch.answer(question)) answers.emplace(question, std::move(*answer));
  }
  // A connection that broke on the way gave "gone" for everything: those answers are not true.
  if (xcb_connection_has_error(link.connection) != 0) return {};
  return answers;
}

}  // namespace

WindowAnswers answer_together(Connection& xlib, std::string_view display_name,
                              std::span<const WindowQuestion> questions) {
  Link* link = link_for_this_thread(display_name);
  if (link == nullptr) return {};
  return answer_on(xlib, *link, questions);
}

WindowAnswers answer_in_order(Connection& xlib, std::span<const WindowQuestion> questions) {
  if (xlib.broken()) return {};
  // Starts without a remembered check window, so with a window manager running, Foreground and
  // EnumWindows need a second round trip here. The last field keeps the destructor from closing
  // Xlib's connection.
  Link link{XGetXCBConnection(xlib.display()), 0, false};
  WindowAnswers answers = answer_on(xlib, link, questions);
  // While waiting for replies XCB also takes events off the socket into its queue, so polling the
  // descriptor alone can then miss events that have already arrived. This runs even when the
  // answers came back empty.
  xlib.note_xcb_read();
  return answers;
}

}  // namespace velto::platform::x11
