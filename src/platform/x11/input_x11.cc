// Input family on X11: XTest injects every record; the key table turns Windows keys into keysyms;
// characters without a key are typed through spare keycodes whose mapping is changed and restored.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/display_monitors.h"
#include "platform/input.h"
#include "platform/input_lock.h"
#include "platform/virtual_keys.h"
#include "platform/x11/connection.h"
#include "platform/x11/key_readers.h"
#include "platform/x11/key_table.h"

namespace velto::platform {
namespace {

using x11::Connection;

// Receivers translate a keycode with the mapping current when they read the event, not the one
// current when it was sent: a client reloads its keymap lazily, at the first key it reads after a
// mapping change. Every mapping change also makes each client reload its keymap, and window managers
// re-grab their key bindings (openbox was seen busy for seconds after a few hundred changes). So a
// call maps the spare keys it needs in as few changes as it can: up to one change per run of spare
// keycodes, made once the focused client has read the characters typed with the previous mapping,
// and one change to restore them. A client that answers the window manager's ping tells us so;
// for one that does not, a pause stands in (measured: remapping a key 0 ms after typing it loses
// characters, 5 ms does not, on an idle machine).
constexpr auto kRemapGap = std::chrono::milliseconds(5);
constexpr auto kRestoreDelay = std::chrono::milliseconds(20);
// Only a client that hangs takes this long to answer a ping; the call then types on as for a client
// without pings.
constexpr auto kPingTimeout = std::chrono::seconds(3);
constexpr int kMaxSpares = 16;

// The top-level window, at or above the keyboard focus, whose client answers _NET_WM_PING; 0 when
// there is none (no focus, focus on the root, or a client without the protocol).
Window focused_ping_window(Display* display) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  x11::ErrorTrap trap(display);
  Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  Window root = DefaultRootWindow(display);
  for (Window w = focus; w != None && w != PointerRoot && w != root;) {
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(display, w, &protocols, &count) != 0) {
      bool answers = std::find(protocols, protocols + count, ping) != protocols + count;
      XFree(protocols);
      if (answers) return w;
    }
    Window parent = 0, root_return = 0, *children = nullptr;
    unsigned child_count = 0;
    if (XQueryTree(display, w, &root_return, &parent, &children, &child_count) == 0 || trap.failed()) return 0;
    if (children != nullptr) XFree(children);
    w = parent;
  }
  return 0;
}

// Sends `window`'s client an EWMH ping behind every event the server has delivered to it so far,
// and waits for its answer: once it comes, the client has read those events. `c` has selected
// substructure events on the root, where clients answer. False when the answer did not come within
// the time-out or the ping could not be sent.
bool ping_and_wait(Connection& c, Window window) {
  Display* d = c.display();
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(d, "_NET_WM_PING", False);
  static std::atomic<long> next_stamp{1};
  const long stamp = next_stamp++;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping);
  event.xclient.data.l[1] = stamp;
  event.xclient.data.l[2] = static_cast<long>(window);
  x11::ErrorTrap trap(d);
  XSendEvent(d, window, False, NoEventMask, &event);
  if (trap.sync_failed()) return false;
  const auto deadline = std::chrono::steady_clock::now() + kPingTimeout;
  for (;;) {
    while (XPending(d) > 0) {
      XEvent answer;
      XNextEvent(d, &answer);
      if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
          static_cast<Atom>(answer.xclient.data.l[0]) == ping && answer.xclient.data.l[1] == stamp &&
          static_cast<Window>(answer.xclient.data.l[2]) == window) {
        return true;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()) + 1);
  }
}

// The keyboard mapping belongs to the whole server: two threads of ours must not change the spare
// keycodes at once.
std::mutex remap_lock;

// The spare keycodes that one send_input call borrows, and their restoration.
class SpareKeys {
 public:
  explicit SpareKeys(Display* display) : display_(display) {}
  ~SpareKeys() {
    if (!changed_) return;
    XSync(display_, False);
    wait_for_keys_to_be_read();
    std::vector<KeySym> none(spares_.size() * 2, NoSymbol);
    XChangeKeyboardMapping(display_, spares_.front(), 2, none.data(), static_cast<int>(spares_.size()));
    XSync(display_, False);
  }
  SpareKeys(const SpareKeys&) = delete;
  SpareKeys& operator=(const SpareKeys&) = delete;

  // The keysyms the call will need spare keys for, in the order it needs them.
  void plan(std::vector<KeySym> keysyms) { planned_ = std::move(keysyms); }

  // A keycode that now types `keysym`; 0 when the keyboard has no spare keycode.
  KeyCode keycode_for(KeySym keysym) {
    if (auto found = mapped_.find(keysym); found != mapped_.end()) return found->second;
    if (!lock_.owns_lock()) {
      lock_ = std::unique_lock(remap_lock);
      find_spares();
    }
    if (spares_.empty()) return 0;
    // This keysym and the next planned ones that are not mapped yet share one change.
    std::vector<KeySym> batch = {keysym};
    auto next = std::ranges::find(planned_, keysym);
    for (auto it = next == planned_.end() ? next : next + 1; it != planned_.end() && batch.size() < spares_.size();
         ++it) {
      if (std::ranges::find(batch, *it) == batch.end()) batch.push_back(*it);
    }
    std::vector<KeySym> symbols(spares_.size() * 2, NoSymbol);
    mapped_.clear();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      symbols[i * 2] = symbols[i * 2 + 1] = batch[i];
      mapped_[batch[i]] = spares_[i];
    }
    XSync(display_, False);
    if (changed_) wait_for_keys_to_be_read();
    XChangeKeyboardMapping(display_, spares_.front(), 2, symbols.data(), static_cast<int>(spares_.size()));
    if (!changed_) {
      // Xlib clients that have not loaded their keymap yet when they read the first change miss it
      // (seen as NoSymbol for the first remapped key); a second notification reaches them, once the
      // focused client has read the first: 5 ms after it was not always enough under load.
      XSync(display_, False);
      wait_for_keys_to_be_read();
      XChangeKeyboardMapping(display_, spares_.front(), 2, symbols.data(), static_cast<int>(spares_.size()));
    }
    changed_ = true;
    XSync(display_, False);
    std::this_thread::sleep_for(kRemapGap);
    return mapped_[keysym];
  }

 private:
  // The longest run of consecutive empty keycodes, from the top (the low keycodes are real keys on
  // every layout): one mapping request then covers them all.
  void find_spares() {
    int min_code = 0, max_code = 0, per_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
    if (map == nullptr) return;
    auto empty = [&](int code) {
      for (int i = 0; i < per_code; ++i)
        if (map[(code - min_code) * per_code + i] != NoSymbol) return false;
      return true;
    };
    int best_first = 0, best_length = 0;
    for (int code = max_code; code >= min_code;) {
      if (!empty(code)) {
        --code;
        continue;
      }
      int last = code;
      while (code >= min_code && empty(code) && last - code < kMaxSpares) --code;
      int length = last - code;
      if (length > best_length) {
        best_length = length;
        best_first = code + 1;
      }
    }
    XFree(map);
    for (int i = 0; i < best_length; ++i) spares_.push_back(static_cast<KeyCode>(best_first + i));
  }

  // Returns once the client with the keyboard focus and the hooks of this process have read the
  // keys sent so far (synced to the server by the caller), or, for a client that cannot tell us,
  // after a pause.
  void wait_for_keys_to_be_read() {
    x11::wait_for_key_readers(kPingTimeout);
    Window window = pings_answered_ ? focused_ping_window(display_) : 0;
    if (window != 0 && ping_connection_ == nullptr) {
      ping_connection_ = Connection::open(DisplayString(display_));
      // Clients answer a ping on the root, to the window manager's substructure selection.
      if (ping_connection_ != nullptr) {
        XSelectInput(ping_connection_->display(), ping_connection_->root(), SubstructureNotifyMask);
      }
    }
    if (window != 0 && ping_connection_ != nullptr) {
      if (ping_and_wait(*ping_connection_, window)) return;
      pings_answered_ = false;
    }
    std::this_thread::sleep_for(kRestoreDelay);
  }

  Display* display_;
  std::unique_ptr<Connection> ping_connection_;
  bool pings_answered_ = true;
  std::unique_lock<std::mutex> lock_;
  std::vector<KeyCode> spares_;  // consecutive keycodes
  std::vector<KeySym> planned_;
  std::map<KeySym, KeyCode> mapped_;
  bool changed_ = false;
};

// A record that only lets go of what is down (a button, a key): it still goes out once the run that
// sends it was stopped, so that a stop leaves nothing held.
bool is_release(const InputRecord& record) {
  if (const auto* key = std::get_if<KeyboardInput>(&record)) return (key->flags & kKeyEventKeyUp) != 0;
  const auto flags = std::get<MouseInput>(record).flags;
  constexpr std::uint32_t ups = kMouseEventLeftUp | kMouseEventRightUp | kMouseEventMiddleUp | kMouseEventXUp;
  constexpr std::uint32_t others =
      kMouseEventLeftDown | kMouseEventRightDown | kMouseEventMiddleDown | kMouseEventXDown | kMouseEventWheel |
      kMouseEventHWheel;
  return (flags & ups) != 0 && (flags & others) == 0;
}

bool is_high_surrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

class X11Input final : public Input {
 public:
  explicit X11Input(std::string display_name) : display_name_(std::move(display_name)) {}

  unsigned send_input(std::span<const InputRecord> records) override {
    auto hold = hold_input();
    Connection* c = connection_with_xtest();
    if (c == nullptr) {
      set_error(kErrorNoDisplay);
      return 0;
    }
    Call call{c->display(), SpareKeys(c->display()), {}, 0};
    call.spares.plan(keysyms_needing_spares(c->display(), records));
    unsigned inserted = 0;
    for (const auto& record : records) {
      bool ok = false;
      // Flushed under the stop gate: a record that the gate let out has left before a stop is taken.
      const bool let_out = send_unless_input_stopped(is_release(record), [&] {
        ok = std::holds_alternative<MouseInput>(record) ? send_mouse(c, std::get<MouseInput>(record))
                                                        : send_key(call, std::get<KeyboardInput>(record));
        XFlush(c->display());
      });
      if (!let_out) set_error(kErrorStopped);
      if (!let_out || !ok) break;
      ++inserted;
    }
    // XTest events wait in the server's input queue; a round trip lets it process them, so that a
    // GetKeyState or GetCursorPos right after sees their effect, as on Windows.
    XSync(c->display(), False);
    if (inserted == records.size()) set_error(0);
    return inserted;
  }

  std::uint32_t last_error() override { return thread_error(); }

  void mouse_event(std::uint32_t flags, std::int32_t dx, std::int32_t dy, std::uint32_t data,
                   std::uint64_t extra_info) override {
    InputRecord record = MouseInput{dx, dy, data, flags, 0, extra_info};
    send_input(std::span(&record, 1));
  }

  bool set_cursor_pos(Point point) override {
    auto hold = hold_input();
    Connection* c = connection_with_xtest();
    if (c == nullptr) return false;
    const bool let_out = send_unless_input_stopped(false, [&] {
      XTestFakeMotionEvent(c->display(), -1, point.x, point.y, CurrentTime);
      XFlush(c->display());
    });
    if (!let_out) return false;
    // SetCursorPos has taken effect when it returns: a GetCursorPos on any thread agrees.
    XSync(c->display(), False);
    return true;
  }

  std::optional<Point> cursor_pos() override {
    Connection* c = Connection::for_this_thread(display_name_);
    if (c == nullptr) return std::nullopt;
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(c->display(), c->root(), &root, &child, &x, &y, &wx, &wy, &mask)) return std::nullopt;
    return Point{x, y};
  }

  std::uint16_t key_state(std::uint16_t vk) override {
    Connection* c = Connection::for_this_thread(display_name_);
    if (c == nullptr) return 0;
    Display* d = c->display();
    switch (vk) {
      case vk::kLButton: return pointer_button_down(c, 1) ? kKeyStateDown : 0;
      case vk::kRButton: return pointer_button_down(c, 3) ? kKeyStateDown : 0;
      case vk::kMButton: return pointer_button_down(c, 2) ? kKeyStateDown : 0;
      case vk::kXButton1: return pointer_button_down(c, 8) ? kKeyStateDown : 0;
      case vk::kXButton2: return pointer_button_down(c, 9) ? kKeyStateDown : 0;
      default: break;
    }
    char keys[32] = {};
    XQueryKeymap(d, keys);
    auto down = [&](KeySym keysym) {
      KeyCode code = XKeysymToKeycode(d, keysym);
      return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
    };
    bool is_down = false;
    switch (vk) {
      case vk::kShift: is_down = down(XK_Shift_L) || down(XK_Shift_R); break;
      case vk::kControl: is_down = down(XK_Control_L) || down(XK_Control_R); break;
      case vk::kMenu: is_down = down(XK_Alt_L) || down(XK_Alt_R) || down(XK_Meta_L); break;
      default:
        if (const auto* row = x11::row_for_vk(vk)) is_down = down(row->keysym);
        break;
    }
    std::uint16_t state = is_down ? kKeyStateDown : 0;
    KeySym lock = vk == vk::kCapital ? XK_Caps_Lock : vk == vk::kNumLock ? XK_Num_Lock : vk == vk::kScroll ? XK_Scroll_Lock : 0;
    if (lock != 0) {
      XkbStateRec xkb{};
      unsigned modifier = lock == XK_Caps_Lock ? LockMask : XkbKeysymToModifiers(d, lock);
      if (modifier != 0 && XkbGetState(d, XkbUseCoreKbd, &xkb) == Success && (xkb.locked_mods & modifier) != 0) {
        state |= kKeyStateToggled;
      }
    }
    return state;
  }

 private:
  struct Call {
    Display* display;
    SpareKeys spares;
    std::map<char32_t, std::pair<KeyCode, bool>> typed;  // character -> key of its last press, needs Shift
    std::uint16_t pending_high = 0;
  };

  Connection* connection_with_xtest() {
    Connection* c = Connection::for_this_thread(display_name_);
    if (c == nullptr || !c->has_xtest()) return nullptr;
    return c;
  }

  static bool pointer_button_down(Connection* c, int button) {
    int device = 0;
    if (c->xi2_opcode() == 0) return false;
    XIGetClientPointer(c->display(), None, &device);  // false only means "not set explicitly"
    if (device <= 0) return false;
    Window root = 0, child = 0;
    double rx = 0, ry = 0, wx = 0, wy = 0;
    XIButtonState buttons{};
    XIModifierState modifiers{};
    XIGroupState group{};
    if (!XIQueryPointer(c->display(), device, c->root(), &root, &child, &rx, &ry, &wx, &wy, &buttons, &modifiers,
                        &group)) {
      return false;
    }
    bool down = button / 8 < buttons.mask_len && (buttons.mask[button / 8] & (1 << (button % 8))) != 0;
    if (buttons.mask != nullptr) XFree(buttons.mask);
    return down;
  }

  bool send_mouse(Connection* c, const MouseInput& in) {
    Display* d = c->display();
    if (in.flags & kMouseEventMove) {
      if (in.flags & kMouseEventAbsolute) {
        Rect area{0, 0, c->screen_width(), c->screen_height()};
        if (!(in.flags & kMouseEventVirtualDesk)) area = primary_monitor(area);
        auto scale = [](std::int32_t normalised, std::int32_t start, std::int32_t length) {
          return start + static_cast<std::int32_t>(static_cast<std::int64_t>(normalised) * length / 65536);
        };
        XTestFakeMotionEvent(d, -1, scale(in.dx, area.left, area.width()), scale(in.dy, area.top, area.height()),
                             CurrentTime);
      } else {
        XTestFakeRelativeMotionEvent(d, in.dx, in.dy, CurrentTime);
      }
    }
    auto button = [&](std::uint32_t flag, unsigned x_button, bool press) {
      if (in.flags & flag) XTestFakeButtonEvent(d, x_button, press, CurrentTime);
    };
    button(kMouseEventLeftDown, 1, true);
    button(kMouseEventLeftUp, 1, false);
    button(kMouseEventRightDown, 3, true);
    button(kMouseEventRightUp, 3, false);
    button(kMouseEventMiddleDown, 2, true);
    button(kMouseEventMiddleUp, 2, false);
    for (bool press : {true, false}) {
      if (!(in.flags & (press ? kMouseEventXDown : kMouseEventXUp))) continue;
      if (in.mouse_data & kXButton1) XTestFakeButtonEvent(d, 8, press, CurrentTime);
      if (in.mouse_data & kXButton2) XTestFakeButtonEvent(d, 9, press, CurrentTime);
    }
    // X has no wheel amounts, only notches (buttons 4/5 vertical, 6/7 horizontal).
    auto wheel = [&](std::uint32_t flag, unsigned positive_button, unsigned negative_button) {
      if (!(in.flags & flag)) return;
      auto amount = static_cast<std::int32_t>(in.mouse_data);
      int notches = amount / kWheelDelta;
      if (notches == 0 && amount != 0) notches = amount > 0 ? 1 : -1;
      unsigned x_button = notches > 0 ? positive_button : negative_button;
      for (int i = 0; i < std::abs(notches); ++i) {
        XTestFakeButtonEvent(d, x_button, True, CurrentTime);
        XTestFakeButtonEvent(d, x_button, False, CurrentTime);
      }
    };
    wheel(kMouseEventWheel, 4, 5);
    wheel(kMouseEventHWheel, 7, 6);
    return true;
  }

  bool send_key(Call& call, const KeyboardInput& in) {
    const bool press = !(in.flags & kKeyEventKeyUp);
    if (in.flags & kKeyEventUnicode) return send_unit(call, in.scan, press);
    const x11::KeyRow* row = (in.flags & kKeyEventScanCode)
                                 ? x11::row_for_scan(in.scan, (in.flags & kKeyEventExtendedKey) != 0)
                                 : x11::row_for_vk(in.vk);
    // Windows inserts records for keys nothing handles; so do we, to no effect.
    if (row == nullptr) return true;
    KeyCode code = XKeysymToKeycode(call.display, row->keysym);
    if (code == 0) code = call.spares.keycode_for(row->keysym);
    if (code == 0) {
      set_error(kErrorNoKeycode);
      return false;
    }
    XTestFakeKeyEvent(call.display, code, press, CurrentTime);
    return true;
  }

  bool send_unit(Call& call, std::uint16_t unit, bool press) {
    char32_t code_point = unit;
    if (is_high_surrogate(unit)) {
      // The character is typed with its second half.
      if (press) call.pending_high = unit;
      return true;
    }
    if (is_low_surrogate(unit)) {
      if (call.pending_high == 0) return true;
      code_point = 0x10000 + ((static_cast<char32_t>(call.pending_high) - 0xD800) << 10) + (unit - 0xDC00);
      if (!press) call.pending_high = 0;
    }
    auto key = key_for_character(call, code_point, press);
    if (!key) {
      set_error(kErrorNoKeycode);
      return false;
    }
    auto [code, shifted] = *key;
    KeyCode shift = XKeysymToKeycode(call.display, XK_Shift_L);
    if (press && shifted && shift != 0) XTestFakeKeyEvent(call.display, shift, True, CurrentTime);
    XTestFakeKeyEvent(call.display, code, press, CurrentTime);
    if (press && shifted && shift != 0) XTestFakeKeyEvent(call.display, shift, False, CurrentTime);
    return true;
  }

  // The keycode that types `keysym` at level 0 (false) or 1 (true, with Shift); nullopt when no
  // key types it on those levels.
  static std::optional<std::pair<KeyCode, bool>> existing_key(Display* display, KeySym keysym) {
    KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0) return std::nullopt;
    if (XkbKeycodeToKeysym(display, code, 0, 0) == keysym) return std::pair{code, false};
    if (XkbKeycodeToKeysym(display, code, 0, 1) == keysym) return std::pair{code, true};
    return std::nullopt;
  }

  // In order of first use, the keysyms of the records that only a spare key can type.
  static std::vector<KeySym> keysyms_needing_spares(Display* display, std::span<const InputRecord> records) {
    std::vector<KeySym> needed;
    auto need = [&](KeySym keysym) {
      if (std::ranges::find(needed, keysym) == needed.end()) needed.push_back(keysym);
    };
    std::uint16_t high = 0;
    for (const auto& record : records) {
      const auto* key = std::get_if<KeyboardInput>(&record);
      if (key == nullptr || (key->flags & kKeyEventKeyUp)) continue;
      if (key->flags & kKeyEventUnicode) {
        if (is_high_surrogate(key->scan)) {
          high = key->scan;
          continue;
        }
        char32_t code_point = key->scan;
        if (is_low_surrogate(key->scan)) {
          if (high == 0) continue;
          code_point = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (key->scan - 0xDC00);
        }
        KeySym keysym = x11::keysym_for_code_point(code_point);
        if (!existing_key(display, keysym)) need(keysym);
        continue;
      }
      const x11::KeyRow* row = (key->flags & kKeyEventScanCode)
                                   ? x11::row_for_scan(key->scan, (key->flags & kKeyEventExtendedKey) != 0)
                                   : x11::row_for_vk(key->vk);
      if (row != nullptr && XKeysymToKeycode(display, row->keysym) == 0) need(row->keysym);
    }
    return needed;
  }

  static std::optional<std::pair<KeyCode, bool>> key_for_character(Call& call, char32_t code_point, bool press) {
    // A release goes to the key its press went to, even if the spare keys were remapped since.
    if (!press) {
      if (auto found = call.typed.find(code_point); found != call.typed.end()) return found->second;
    }
    KeySym keysym = x11::keysym_for_code_point(code_point);
    // Only the two plain levels are reachable with Shift alone; others need a spare key.
    std::pair<KeyCode, bool> key = existing_key(call.display, keysym).value_or(std::pair<KeyCode, bool>{0, false});
    if (key.first == 0) key = {call.spares.keycode_for(keysym), false};
    if (key.first == 0) return std::nullopt;
    call.typed[code_point] = key;
    return key;
  }

  Rect primary_monitor(Rect screen) {
    for (const auto& monitor : monitors_on_display(display_name_)->enum_display_monitors()) {
      if (monitor.primary) return monitor.monitor;
    }
    return screen;
  }

  static std::uint32_t& thread_error() {
    thread_local std::uint32_t error = 0;
    return error;
  }
  static void set_error(std::uint32_t error) { thread_error() = error; }

  std::string display_name_;
};

}  // namespace

std::shared_ptr<Input> default_input() { return std::make_shared<X11Input>(""); }

std::shared_ptr<Input> input_on_display(std::string_view display_name) {
  return std::make_shared<X11Input>(std::string(display_name));
}

}  // namespace velto::platform
