// Hooks family on X11. Observing hooks select XInput2 raw events on the root window: they arrive
// whoever else listens or grabs, and their source device tells injected input (the XTEST devices)
// from real input. Raw events carry no position, so the hook reads the pointer when it handles one.
// The mouse filter holds a synchronous passive grab of the buttons it is told to take on the root
// window: each such press freezes the pointer until the filter swallows it or replays it to the
// window below; every other press reaches the windows untouched.
// Known limit (measured on Xvfb): presses injected back to back with no pause between press and
// release can be lost (a few in fifty), with or without a window manager; at the click adapter's
// pace (20 ms) and at human pace none are.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "platform/hooks.h"
#include "platform/hotkeys.h"
#include "platform/virtual_keys.h"
#include "platform/x11/connection.h"
#include "platform/x11/event_thread.h"
#include "platform/x11/key_readers.h"
#include "platform/x11/key_table.h"
#include "platform/x11/properties.h"

namespace velto::platform {
namespace {

using x11::Connection;
using x11::EventThread;

constexpr std::uint32_t kVkPacket = 0xE7;
constexpr std::uint16_t kF10 = 0x79;

struct Device {
  bool xtest = false;
  bool master = false;
  bool relative = false;
};

std::map<int, Device> query_devices(Display* display) {
  std::map<int, Device> devices;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    Device device;
    device.xtest = info[i].name != nullptr && std::strstr(info[i].name, "XTEST") != nullptr;
    device.master = info[i].use == XIMasterPointer || info[i].use == XIMasterKeyboard;
    for (int c = 0; c < info[i].num_classes; ++c) {
      if (info[i].classes[c]->type != XIValuatorClass) continue;
      auto* valuator = reinterpret_cast<XIValuatorClassInfo*>(info[i].classes[c]);
      if (valuator->number == 0) device.relative = valuator->mode == XIModeRelative;
    }
    devices[info[i].deviceid] = device;
  }
  if (info != nullptr) XIFreeDeviceInfo(info);
  return devices;
}

Point pointer_position(Connection& c) {
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(c.display(), c.root(), &root, &child, &x, &y, &wx, &wy, &mask);
  return {x, y};
}

std::uint32_t high_word(std::int32_t value) {
  return static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(value))) << 16;
}

// The message and mouseData of a press or release of an X button; false for buttons Windows lacks.
// Wheel notches are reported at the press only.
bool button_message(int button, bool press, std::uint32_t& message, std::uint32_t& data) {
  data = 0;
  switch (button) {
    case 1: message = press ? kWmLButtonDown : kWmLButtonUp; return true;
    case 2: message = press ? kWmMButtonDown : kWmMButtonUp; return true;
    case 3: message = press ? kWmRButtonDown : kWmRButtonUp; return true;
    case 4: case 5: case 6: case 7:
      if (!press) return false;
      message = button <= 5 ? kWmMouseWheel : kWmMouseHWheel;
      data = high_word(button == 4 || button == 7 ? 120 : -120);
      return true;
    case 8: case 9:
      message = press ? kWmXButtonDown : kWmXButtonUp;
      data = high_word(button - 7);
      return true;
    default: return false;
  }
}

// The first value of each of the first two valuators, when set.
void raw_deltas(const XIRawEvent* raw, double& dx, double& dy) {
  dx = dy = 0;
  int index = 0;
  for (int bit = 0; bit < raw->valuators.mask_len * 8 && bit < 2; ++bit) {
    if (!XIMaskIsSet(raw->valuators.mask, bit)) continue;
    (bit == 0 ? dx : dy) = raw->raw_values[index++];
  }
}

// The MOD_* bits of an X event's state. Alt and Super are the usual Mod1 and Mod4, as the hotkey
// grabs assume too.
std::uint32_t held_modifiers(unsigned state) {
  std::uint32_t modifiers = 0;
  if (state & ControlMask) modifiers |= kModControl;
  if (state & Mod1Mask) modifiers |= kModAlt;
  if (state & ShiftMask) modifiers |= kModShift;
  if (state & Mod4Mask) modifiers |= kModWin;
  return modifiers;
}

// Selects on the root window `master_events` from the master devices, and from every device the
// hierarchy's changes (which each thread follows) and `device_events`.
std::expected<void, std::string> select_raw_events(Connection& c, const std::vector<int>& master_events,
                                                   const std::vector<int>& device_events = {}) {
  unsigned char master_mask[XIMaskLen(XI_LASTEVENT)] = {};
  for (int e : master_events) XISetMask(master_mask, e);
  unsigned char device_mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(device_mask, XI_HierarchyChanged);
  for (int e : device_events) XISetMask(device_mask, e);
  XIEventMask masks[2] = {{XIAllMasterDevices, sizeof master_mask, master_mask},
                          {XIAllDevices, sizeof device_mask, device_mask}};
  x11::ErrorTrap trap(c.display());
  XISelectEvents(c.display(), c.root(), masks, 2);
  if (trap.sync_failed()) return std::unexpected("XISelectEvents failed on the root window");
  return {};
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
    if (event.type == PropertyNotify) {
      const Atom atom = event.xproperty.atom;
      if (callbacks_.foreground &&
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
        if (callbacks_.raw_mouse) {
          double dx = 0, dy = 0;
          raw_deltas(raw, dx, dy);
          // The XTEST pointer reports positions whatever its valuator mode says.
          const bool absolute = device.xtest || !device.relative;
          callbacks_.raw_mouse(RawMouseEvent{static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy), time, flags,
                                             absolute, pt, modifiers(), backlog_});
        }
        if (callbacks_.mouse) callbacks_.mouse(MouseHookEvent{kWmMouseMove, pt, 0, flags, time, modifiers(), backlog_});
        break;
      }
      case XI_RawButtonPress:
      case XI_RawButtonRelease: {
        std::uint32_t message = 0, data = 0;
        if (!button_message(raw->detail, type == XI_RawButtonPress, message, data)) break;
        callbacks_.mouse(MouseHookEvent{message, pointer(c), data, device.xtest ? kLlmhfInjected : 0, time,
                                        modifiers(), backlog_});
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
  Point pointer(Connection& c) {
    const auto now = std::chrono::steady_clock::now();
    if (!backlog_ || !pointer_read_ || now - pointer_read_at_ > kSharedFor) {
      pointer_ = pointer_position(c);
      pointer_read_at_ = now;
      pointer_read_ = true;
    }
    return pointer_;
  }

  // Follows `window`'s destruction by the server's notice instead of asking whether it still
  // exists for every event: one round trip when the window changes, none per event.
  void follow(Connection& c, Hwnd window) {
    if (window == followed_ || window == gone_) return;
    Display* d = c.display();
    if (followed_ != 0) {
      x11::ErrorTrap trap(d);  // the window may be gone; nothing of it is wanted any more
      XSelectInput(d, static_cast<Window>(followed_), NoEventMask);
      (void)trap.sync_failed();
    }
    followed_ = window;
    gone_ = 0;
    if (window == 0) return;
    // The answer to the selection tells whether the window exists now; from here on its
    // destruction comes as an event.
    x11::ErrorTrap trap(d);
    XSelectInput(d, static_cast<Window>(window), StructureNotifyMask);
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
  Point pointer_;
  bool pointer_read_ = false;
  std::chrono::steady_clock::time_point pointer_read_at_;
  std::map<int, Device> devices_;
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

// The filter holds its grabs on a thread that does nothing else: a frozen pointer waits only for the
// decision, never behind the pointer queries that motion needs, which a second thread makes.
class MouseFilter final : public MouseFilterThread {
 public:
  explicit MouseFilter(MouseFilterCallbacks callbacks) : callbacks_(std::move(callbacks)) {}

  // The grab thread: presses, releases, and the raw presses that tell which device a press came from.
  std::expected<void, std::string> setup(Connection& c) {
    if (c.xi2_opcode() == 0) return std::unexpected("XInput 2.2 is not available on this X server");
    devices_ = query_devices(c.display());
    if (auto selected = select_raw_events(c, {XI_RawButtonPress, XI_RawButtonRelease}); !selected) return selected;
    return take(c, callbacks_.presses);
  }

  void handle(Connection& c, XEvent& event) {
    if (event.type == ButtonPress) {
      decide(c, event.xbutton);
      return;
    }
    if (event.type == ButtonRelease) {
      // The release of a swallowed press comes through the grab; raw events skip the grabber.
      report_release(static_cast<int>(event.xbutton.button), {event.xbutton.x_root, event.xbutton.y_root},
                     event.xbutton.time);
      return;
    }
    XGenericEventCookie* cookie = &event.xcookie;
    if (event.type != GenericEvent || cookie->extension != c.xi2_opcode()) return;
    if (!XGetEventData(c.display(), cookie)) return;
    auto* raw = static_cast<const XIRawEvent*>(cookie->data);
    switch (cookie->evtype) {
      case XI_HierarchyChanged: devices_ = query_devices(c.display()); break;
      case XI_RawButtonPress:
        // Core events name no device: the raw press, which comes first, tells where it came from.
        if (raw->detail >= 0 && raw->detail < 32) press_injected_[raw->detail] = devices_[raw->sourceid].xtest;
        break;
      case XI_RawButtonRelease:
        if (!is_swallowed(raw->detail)) report_raw_release(raw);
        break;
      default: break;
    }
    XFreeEventData(c.display(), cookie);
  }

  // The motion thread: motion and wheel turns, each with a pointer query.
  std::expected<void, std::string> setup_motion(Connection& c) {
    if (c.xi2_opcode() == 0) return std::unexpected("XInput 2.2 is not available on this X server");
    motion_devices_ = query_devices(c.display());
    if (auto selected = select_raw_events(c, {XI_RawMotion, XI_RawButtonPress}); !selected) return selected;
    remember_pointer(pointer_position(c));
    return {};
  }

  void handle_motion(Connection& c, XEvent& event) {
    XGenericEventCookie* cookie = &event.xcookie;
    if (event.type != GenericEvent || cookie->extension != c.xi2_opcode()) return;
    if (!XGetEventData(c.display(), cookie)) return;
    auto* raw = static_cast<const XIRawEvent*>(cookie->data);
    if (cookie->evtype == XI_HierarchyChanged) {
      motion_devices_ = query_devices(c.display());
    } else if (cookie->evtype == XI_RawMotion || (cookie->evtype == XI_RawButtonPress && raw->detail >= 4 && raw->detail <= 7)) {
      std::uint32_t message = kWmMouseMove, data = 0;
      const bool injected = motion_devices_[raw->sourceid].xtest;
      if ((cookie->evtype == XI_RawMotion || button_message(raw->detail, true, message, data)) &&
          (!injected || callbacks_.other_hears_injected)) {
        const Point pt = pointer_position(c);
        remember_pointer(pt);
        callbacks_.other(MouseHookEvent{message, pt, data, injected ? kLlmhfInjected : 0u,
                                        static_cast<std::uint32_t>(raw->time)});
      }
    }
    XFreeEventData(c.display(), cookie);
  }

  std::expected<void, std::string> filter_presses(const FilteredPresses& presses) override {
    std::expected<void, std::string> taken = std::unexpected("the mouse filter has stopped");
    if (thread_) thread_->run([&](Connection& c) { taken = take(c, presses); });
    return taken;
  }

  void attach(std::unique_ptr<EventThread> thread, std::unique_ptr<EventThread> motion) {
    thread_ = std::move(thread);
    motion_ = std::move(motion);
  }
  void stop() override {
    if (motion_) motion_->stop();
    if (thread_) thread_->stop();
  }
  ~MouseFilter() override { stop(); }

  bool wants_motion() const { return static_cast<bool>(callbacks_.other); }

 private:
  // The X button of a mouse button's virtual key; 0 for other keys.
  static unsigned x_button(std::uint16_t key) {
    switch (key) {
      case vk::kLButton: return 1;
      case vk::kMButton: return 2;
      case vk::kRButton: return 3;
      case vk::kXButton1: return 8;
      case vk::kXButton2: return 9;
      default: return 0;
    }
  }
  static unsigned x_modifiers(std::uint32_t modifiers) {
    unsigned state = 0;
    if (modifiers & kModControl) state |= ControlMask;
    if (modifiers & kModAlt) state |= Mod1Mask;
    if (modifiers & kModShift) state |= ShiftMask;
    if (modifiers & kModWin) state |= Mod4Mask;
    return state;
  }

  // Replaces the grabs with those `presses` asks for. Ungrabbing touches only this client's grabs;
  // a press already frozen by one keeps its active grab until it is decided and released.
  std::expected<void, std::string> take(Connection& c, const FilteredPresses& presses) {
    Display* d = c.display();
    XUngrabButton(d, AnyButton, AnyModifier, c.root());
    std::vector<std::pair<unsigned, std::vector<unsigned>>> wanted;  // a button and its modifier sets
    bool unknown = false;
    if (presses.every) {
      // Wheel notches are left alone: they are never swallowed, so a grab would only freeze them.
      for (unsigned button : {1u, 2u, 3u, 8u, 9u}) wanted.push_back({button, {AnyModifier}});
    } else {
      const unsigned num_lock = XkbKeysymToModifiers(d, XK_Num_Lock);
      for (const FilteredButton& press : presses.buttons) {
        const unsigned button = x_button(press.button);
        if (button == 0) {
          unknown = true;
          continue;
        }
        const unsigned state = x_modifiers(press.modifiers);
        wanted.push_back({button, {state, state | LockMask, state | num_lock, state | LockMask | num_lock}});
      }
    }
    bool refused = false;
    for (const auto& [button, states] : wanted) {
      x11::ErrorTrap trap(d);
      // A core grab: an XInput2 grab stalled the pointer under bursts of replayed presses when the
      // window manager holds its own click-to-focus grabs (openbox, measured).
      for (unsigned state : states) {
        XGrabButton(d, button, state, c.root(), False, ButtonPressMask | ButtonReleaseMask, GrabModeSync,
                    GrabModeAsync, None, None);
      }
      if (trap.sync_failed()) {
        refused = true;
        // Releases only the variants that were ours; another client's grab stays untouched.
        x11::ErrorTrap release(d);
        for (unsigned state : states) XUngrabButton(d, button, state, c.root());
        (void)release.sync_failed();
      }
    }
    // The answer means the server holds the new set: the ungrab above must not wait in Xlib's buffer.
    XSync(d, False);
    if (refused) return std::unexpected("the mouse buttons are already grabbed by another program");
    if (unknown) return std::unexpected("not a mouse button");
    return {};
  }

  void decide(Connection& c, const XButtonEvent& press) {
    auto button = static_cast<int>(press.button);
    std::uint32_t message = 0, data = 0;
    bool swallow = false;
    // Wheel notches and buttons Windows lacks pass untouched; the raw events report the wheel.
    if ((button < 4 || button > 7) && button_message(button, true, message, data) && callbacks_.press) {
      bool injected = button < 32 && press_injected_[button];
      swallow = callbacks_.press(MouseHookEvent{message, {press.x_root, press.y_root}, data,
                                                injected ? kLlmhfInjected : 0u, static_cast<std::uint32_t>(press.time),
                                                held_modifiers(press.state)});
    }
    if (swallow && button < 32) swallowed_ |= 1u << button;
    // Async keeps the grab, so the press and its release go nowhere else; replay hands the press
    // to the window below as if the grab did not exist.
    XAllowEvents(c.display(), swallow ? AsyncPointer : ReplayPointer, press.time);
    XFlush(c.display());
  }

  // A release of a press that went on to a window: no pointer query here, where the next press may
  // already wait for its decision.
  void report_raw_release(const XIRawEvent* raw) {
    if (!callbacks_.other) return;
    std::uint32_t message = 0, data = 0;
    if (!button_message(raw->detail, false, message, data)) return;
    const bool injected = devices_[raw->sourceid].xtest;
    if (injected && !callbacks_.other_hears_injected) return;
    callbacks_.other(MouseHookEvent{message, last_pointer(), data, injected ? kLlmhfInjected : 0u,
                                    static_cast<std::uint32_t>(raw->time)});
  }

  bool is_swallowed(int button) const { return button >= 0 && button < 32 && (swallowed_ & (1u << button)) != 0; }

  void report_release(int button, Point pt, Time time) {
    if (!is_swallowed(button)) return;
    swallowed_ &= ~(1u << button);
    std::uint32_t message = 0, data = 0;
    if (!callbacks_.other || !button_message(button, false, message, data)) return;
    if (press_injected_[button] && !callbacks_.other_hears_injected) return;
    callbacks_.other(MouseHookEvent{message, pt, data, press_injected_[button] ? kLlmhfInjected : 0u,
                                    static_cast<std::uint32_t>(time)});
  }

  void remember_pointer(Point pt) {
    pointer_.store((static_cast<std::uint64_t>(static_cast<std::uint32_t>(pt.x)) << 32) |
                   static_cast<std::uint32_t>(pt.y));
  }
  Point last_pointer() const {
    const std::uint64_t packed = pointer_.load();
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(packed >> 32)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(packed))};
  }

  MouseFilterCallbacks callbacks_;
  std::map<int, Device> devices_;         // the grab thread's
  std::map<int, Device> motion_devices_;  // the motion thread's
  std::uint32_t swallowed_ = 0;  // buttons whose press was swallowed and whose release is due
  bool press_injected_[32] = {};
  std::atomic<std::uint64_t> pointer_{0};  // the latest pointer the motion thread read, x high, y low
  std::unique_ptr<EventThread> thread_;
  std::unique_ptr<EventThread> motion_;
};

std::expected<std::unique_ptr<MouseFilterThread>, std::string> start_filter(const std::string& display_name,
                                                                           MouseFilterCallbacks callbacks) {
  auto filter = std::make_unique<MouseFilter>(std::move(callbacks));
  MouseFilter* raw = filter.get();
  std::unique_ptr<EventThread> motion;
  if (raw->wants_motion()) {
    auto started = EventThread::start(
        display_name, [raw](Connection& c) { return raw->setup_motion(c); },
        [raw](Connection& c, XEvent& e) { raw->handle_motion(c, e); });
    if (!started) return std::unexpected(started.error());
    motion = std::move(*started);
  }
  auto thread = EventThread::start(
      display_name, [raw](Connection& c) { return raw->setup(c); },
      [raw](Connection& c, XEvent& e) { raw->handle(c, e); });
  if (!thread) return std::unexpected(thread.error());  // `motion` stops as it goes
  filter->attach(std::move(*thread), std::move(motion));
  return filter;
}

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
    return start_filter(display_name_, std::move(callbacks));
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
