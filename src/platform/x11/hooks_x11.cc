// Hooks family on X11. Observing hooks select XInput2 raw events on the root window: they arrive
// whoever else listens or grabs, and their source device tells injected input (the XTEST devices)
// from real input. Raw events carry no position, so the hook reads the pointer when it handles one.
// The mouse filter, the family's other member, is in mouse_filter_x11.cc.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <chrono>
#include <map>
#include <vector>

#include "platform/hooks.h"
#include "platform/hotkeys.h"
#include "platform/virtual_keys.h"
#include "platform/x11/connection.h"
#include "platform/x11/event_thread.h"
#include "platform/x11/key_readers.h"
#include "platform/x11/key_table.h"
#include "platform/x11/mouse_filter_x11.h"
#include "platform/x11/properties.h"
#include "platform/x11/raw_input.h"
#include "platform/x11/window_under_pointer.h"

namespace velto::platform {
namespace {

using x11::Connection;
using x11::Device;
using x11::EventThread;
using x11::button_message;
using x11::held_modifiers;
using x11::PointerReading;
using x11::read_pointer;
using x11::read_pointer_inside;
using x11::query_devices;
using x11::select_raw_events;

constexpr std::uint32_t kVkPacket = 0xE7;
constexpr std::uint16_t kF10 = 0x79;

// The first value of each of the first two valuators, when set.
void raw_deltas(const XIRawEvent* raw, double& dx, double& dy) {
  dx = dy = 0;
  int index = 0;
  for (int bit = 0; bit < raw->valuators.mask_len * 8 && bit < 2; ++bit) {
    if (!XIMaskIsSet(raw->valuators.mask, bit)) continue;
    (bit == 0 ? dx : dy) = raw->raw_values[index++];
  }
}

class ObservingHooks final : public HookThread {
 public:
  explicit ObservingHooks(HookCallbacks callbacks) : callbacks_(std::move(callbacks)) {}

  std::expected<void, std::string> setup(Connection& c) {
    if (c.xi2_opcode() == 0) return std::unexpected("XInput 2.2 is not available on this X server");
    devices_ = query_devices(c.display());
    // Modifiers already held when the hooks start; from here on the key events keep them current.
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (XQueryPointer(c.display(), c.root(), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
      initial_modifiers_ = held_modifiers(mask);
    }
    if (callbacks_.foreground) {
      // The active window changes rarely: follow its property instead of asking for each event.
      XSelectInput(c.display(), c.root(), PropertyChangeMask);
      report_foreground(c);
    }
    std::vector<int> master_events;
    std::vector<int> device_events;
    if (callbacks_.mouse || callbacks_.raw_mouse) master_events.push_back(XI_RawMotion);
    if (callbacks_.mouse) {
      master_events.insert(master_events.end(), {XI_RawButtonPress, XI_RawButtonRelease});
      // The devices' own button events are never held back by a grab, the pointer's are: counting
      // both lets a stop wait for the pointer's presses and releases made before it.
      device_events = {XI_RawButtonPress, XI_RawButtonRelease};
    }
    if (callbacks_.keyboard) master_events.insert(master_events.end(), {XI_RawKeyPress, XI_RawKeyRelease});
    return select_raw_events(c, master_events, device_events);
  }

  void handle(Connection& c, XEvent& event) {
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      return;
    }
    if (event.type == PropertyNotify || event.type == DestroyNotify) under_pointer_.handle(c, event);
    if (event.type == PropertyNotify) {
      const Atom atom = event.xproperty.atom;
      if (callbacks_.foreground && event.xproperty.window == c.root() &&
          (atom == c.atoms().net_active_window || atom == c.atoms().net_supporting_wm_check)) {
        report_foreground(c);
      }
      return;
    }
    if (event.type == DestroyNotify) {
      if (followed_ != 0 && event.xdestroywindow.window == followed_) gone(followed_);
      return;
    }
    XGenericEventCookie* cookie = &event.xcookie;
    if (event.type != GenericEvent || cookie->extension != c.xi2_opcode()) return;
    if (!XGetEventData(c.display(), cookie)) return;
    backlog_ = QLength(c.display()) > 0;
    if (callbacks_.followed_window && callbacks_.window_gone) follow(c, callbacks_.followed_window());
    if (cookie->evtype == XI_HierarchyChanged) {
      devices_ = query_devices(c.display());
    } else {
      handle_raw(c, cookie->evtype, static_cast<const XIRawEvent*>(cookie->data));
    }
    XFreeEventData(c.display(), cookie);
  }

  void attach(std::unique_ptr<EventThread> thread) {
    thread_ = std::move(thread);
    x11::add_key_reader(thread_.get());
  }
  void stop() override {
    if (!thread_) return;
    x11::remove_key_reader(thread_.get());
    thread_->stop();
  }
  std::uint64_t stop_after_drain(std::chrono::milliseconds bound) override {
    if (!thread_) return 0;
    x11::remove_key_reader(thread_.get());
    // Runs on the thread once the events before the stop's marker are handled: what comes after it
    // is only the pointer's held-back presses and releases (and the moves between them).
    EventThread::CatchUp catch_up{[this] { catching_up_ = true; },
                                  [this] { return pointer_buttons_ < device_buttons_; }};
    return thread_->drain_and_stop(bound, std::move(catch_up));
  }
  ~ObservingHooks() override { stop(); }

 private:
  void handle_raw(Connection& c, int type, const XIRawEvent* raw) {
    const bool button = type == XI_RawButtonPress || type == XI_RawButtonRelease;
    if (button && !devices_[raw->deviceid].master) {
      if (!catching_up_) ++device_buttons_;
      return;
    }
    if (button) ++pointer_buttons_;
    // Past the stop only the pointer's held-back events are the user's.
    if (catching_up_ && !button && type != XI_RawMotion) return;
    const Device device = devices_[raw->sourceid];
    auto time = static_cast<std::uint32_t>(raw->time);
    switch (type) {
      case XI_RawMotion: {
        const Point pt = pointer(c);
        const std::uint32_t flags = device.xtest ? kLlmhfInjected : 0;
        // A real device's drag is recorded with the window under it; other moves name none.
        constexpr unsigned kHeld = Button1Mask | Button2Mask | Button3Mask;
        const bool drag = !device.xtest && (pointer_.mask & kHeld) != 0;
        if (callbacks_.raw_mouse) {
          double dx = 0, dy = 0;
          raw_deltas(raw, dx, dy);
          // The XTEST pointer reports positions whatever its valuator mode says.
          const bool absolute = device.xtest || !device.relative;
          callbacks_.raw_mouse(RawMouseEvent{static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy), time, flags,
                                             absolute, pt, modifiers(), backlog_});
        }
        if (callbacks_.mouse) {
          callbacks_.mouse(MouseHookEvent{kWmMouseMove, pt, 0, flags, time, modifiers(), backlog_,
                                          drag ? std::optional<Hwnd>(window_at_pointer(c)) : std::nullopt});
        }
        break;
      }
      case XI_RawButtonPress:
      case XI_RawButtonRelease: {
        std::uint32_t message = 0, data = 0;
        if (!button_message(raw->detail, type == XI_RawButtonPress, message, data)) break;
        const Point pt = pointer(c, /*with_inside=*/true);
        callbacks_.mouse(MouseHookEvent{message, pt, data, device.xtest ? kLlmhfInjected : 0, time, modifiers(),
                                        backlog_, window_at_pointer(c)});
        break;
      }
      case XI_RawKeyPress:
      case XI_RawKeyRelease:
        callbacks_.keyboard(key_event(c, static_cast<KeyCode>(raw->detail), type == XI_RawKeyPress, device.xtest, time));
        break;
      default: break;
    }
  }

  KeyboardHookEvent key_event(Connection& c, KeyCode code, bool press, bool injected, std::uint32_t time) {
    Display* d = c.display();
    KeySym keysym = XkbKeycodeToKeysym(d, code, 0, 0);
    if (IsKeypadKey(keysym) || (keysym >= XK_KP_Home && keysym <= XK_KP_Delete)) {
      // Num Lock turns the keypad's navigation keys into digits.
      XkbStateRec state{};
      unsigned num_lock = XkbKeysymToModifiers(d, XK_Num_Lock);
      if (num_lock != 0 && XkbGetState(d, XkbUseCoreKbd, &state) == Success && (state.locked_mods & num_lock)) {
        if (KeySym shifted = XkbKeycodeToKeysym(d, code, 0, 1); shifted != NoSymbol) keysym = shifted;
      }
    }
    KeyboardHookEvent out;
    out.time = time;
    out.backlog = backlog_;
    if (const auto* row = x11::row_for_keysym(keysym)) {
      out.vk = row->vk;
      out.scan = row->scan;
      if (row->extended) out.flags |= kLlkhfExtended;
    } else {
      char32_t code_point = keysym < 0x100 ? static_cast<char32_t>(keysym)
                            : (keysym & 0xff000000) == 0x01000000 ? static_cast<char32_t>(keysym & 0xffffff)
                                                                  : 0;
      if (code_point != 0 && code_point < 0x10000) {
        out.vk = kVkPacket;
        out.scan = code_point;
      } else {
        out.scan = code >= 8 ? code - 8u : 0u;  // evdev keycodes are scan codes plus 8
      }
    }
    bool is_alt = out.vk == vk::kLMenu || out.vk == vk::kRMenu;
    bool is_control = out.vk == vk::kLControl || out.vk == vk::kRControl;
    track_modifier(out.vk, press);
    out.modifiers = modifiers();
    if (press) {
      if (is_alt) alt_down_ = true;
      if (is_control) control_down_ = true;
    }
    if (alt_down_) out.flags |= kLlkhfAltDown;
    bool system = (alt_down_ && !control_down_) || out.vk == kF10;
    if (!press) {
      if (is_alt) alt_down_ = false;
      if (is_control) control_down_ = false;
      out.flags |= kLlkhfUp;
    }
    if (injected) out.flags |= kLlkhfInjected;
    out.message = press ? (system ? kWmSysKeyDown : kWmKeyDown) : (system ? kWmSysKeyUp : kWmKeyUp);
    return out;
  }

  // The modifier class of a virtual key (a MOD_* bit), 0 for other keys.
  static std::uint32_t modifier_of(std::uint32_t key) {
    switch (key) {
      case vk::kLControl: case vk::kRControl: case vk::kControl: return kModControl;
      case vk::kLMenu: case vk::kRMenu: case vk::kMenu: return kModAlt;
      case vk::kLShift: case vk::kRShift: case vk::kShift: return kModShift;
      case vk::kLWin: case vk::kRWin: return kModWin;
      default: return 0;
    }
  }
  void track_modifier(std::uint32_t key, bool press) {
    const std::uint32_t modifier = modifier_of(key);
    if (modifier == 0) return;
    if (press) {
      held_keys_[key & 0xff] = true;
    } else {
      held_keys_[key & 0xff] = false;
      // Which key of a held pair was down before the hooks started is unknown: any release ends it.
      initial_modifiers_ &= ~modifier;
    }
  }
  std::uint32_t modifiers() const {
    std::uint32_t held = initial_modifiers_;
    for (std::uint32_t key = 0; key < 256; ++key) {
      if (held_keys_[key]) held |= modifier_of(key);
    }
    return held;
  }

  // The pointer when the hook handles an event. While more input waits behind it, the thread is behind
  // the user and a reading at most 50 ms old stands for it: one round trip per event would keep a
  // loaded machine's hook behind for good, and the tail it had not read would be lost at the stop.
  // `with_inside`: the window under the pointer will be looked for, and a fresh reading also asks
  // for the child of the frame the pointer was over last, in the same exchange.
  Point pointer(Connection& c, bool with_inside = false) {
    const auto now = std::chrono::steady_clock::now();
    if (!backlog_ || !pointer_read_ || now - pointer_read_at_ > kSharedFor) {
      if (with_inside) {
        const auto both = read_pointer_inside(c, pointer_read_ ? pointer_.child : None);
        pointer_ = both.reading;
        pointer_inside_ = both.inside;
      } else {
        pointer_ = read_pointer(c);
        pointer_inside_ = None;
      }
      pointer_hit_.reset();
      pointer_read_at_ = now;
      pointer_read_ = true;
    }
    return pointer_.pt;
  }
  // The window under the last pointer reading, looked for once per reading.
  Hwnd window_at_pointer(Connection& c) {
    if (!pointer_hit_) pointer_hit_ = under_pointer_.find(c, pointer_.pt, pointer_.child, pointer_inside_);
    return *pointer_hit_;
  }

  // Follows `window`'s destruction by the server's notice instead of asking whether it still
  // exists for every event: one round trip when the window changes, none per event.
  void follow(Connection& c, Hwnd window) {
    if (window == followed_ || window == gone_) return;
    Display* d = c.display();
    if (followed_ != 0) {
      x11::ErrorTrap trap(d);  // the window may be gone; nothing of it is wanted any more
      XSelectInput(d, static_cast<Window>(followed_), under_pointer_.mask_for(static_cast<Window>(followed_)));
      (void)trap.sync_failed();
    }
    followed_ = window;
    gone_ = 0;
    if (window == 0) return;
    // The answer to the selection tells whether the window exists now; from here on its
    // destruction comes as an event.
    x11::ErrorTrap trap(d);
    XSelectInput(d, static_cast<Window>(window), StructureNotifyMask | under_pointer_.mask_for(static_cast<Window>(window)));
    if (trap.sync_failed()) gone(window);
  }
  void gone(Hwnd window) {
    followed_ = 0;
    gone_ = window;
    callbacks_.window_gone(window);
  }

  void report_foreground(Connection& c) {
    std::optional<Hwnd> active;
    if (c.window_manager_running()) {
      if (auto value = x11::read_longs(c.display(), c.root(), c.atoms().net_active_window, XA_WINDOW, 1);
          value && !value->empty()) {
        active = (*value)[0];
      }
    }
    callbacks_.foreground(active);
  }

  static constexpr std::chrono::milliseconds kSharedFor{50};

  HookCallbacks callbacks_;
  bool backlog_ = false;
  PointerReading pointer_;
  Window pointer_inside_ = None;     // the child of pointer_.child under it, when read with it
  std::optional<Hwnd> pointer_hit_;  // the window under pointer_, once looked for
  bool pointer_read_ = false;
  std::chrono::steady_clock::time_point pointer_read_at_;
  std::map<int, Device> devices_;
  x11::WindowUnderPointer under_pointer_;
  Hwnd followed_ = 0;  // the window whose destruction is followed
  Hwnd gone_ = 0;      // the last followed window reported gone: not followed again
  std::uint32_t initial_modifiers_ = 0;
  bool held_keys_[256] = {};
  bool alt_down_ = false;
  bool control_down_ = false;
  // Raw button events of the devices themselves and of the master pointer; only the hook thread
  // touches them.
  std::uint64_t device_buttons_ = 0;
  std::uint64_t pointer_buttons_ = 0;
  bool catching_up_ = false;
  std::unique_ptr<EventThread> thread_;
};

template <typename Hook, typename Callbacks>
std::expected<std::unique_ptr<HookThread>, std::string> start(const std::string& display_name, Callbacks callbacks) {
  auto hook = std::make_unique<Hook>(std::move(callbacks));
  Hook* raw = hook.get();
  auto thread = EventThread::start(
      display_name, [raw](Connection& c) { return raw->setup(c); },
      [raw](Connection& c, XEvent& e) { raw->handle(c, e); });
  if (!thread) return std::unexpected(thread.error());
  hook->attach(std::move(*thread));
  return hook;
}

class X11Hooks final : public Hooks {
 public:
  explicit X11Hooks(std::string display_name) : display_name_(std::move(display_name)) {}

  std::expected<std::unique_ptr<HookThread>, std::string> start_hooks(HookCallbacks callbacks) override {
    return start<ObservingHooks>(display_name_, std::move(callbacks));
  }

  std::expected<std::unique_ptr<MouseFilterThread>, std::string> start_mouse_filter(
      MouseFilterCallbacks callbacks) override {
    return x11::start_filter(display_name_, std::move(callbacks));
  }

 private:
  std::string display_name_;
};

}  // namespace

std::shared_ptr<Hooks> default_hooks() { return std::make_shared<X11Hooks>(""); }

std::shared_ptr<Hooks> hooks_on_display(std::string_view display_name) {
  return std::make_shared<X11Hooks>(std::string(display_name));
}

}  // namespace velto::platform
