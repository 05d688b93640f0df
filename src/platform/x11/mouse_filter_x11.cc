// The mouse filter on X11: a synchronous passive grab of the buttons it is told to take on the root
// window. Each such press freezes the pointer until the filter swallows it or replays it to the
// window below; every other press reaches the windows untouched.
// Known limit (measured on Xvfb): presses injected back to back with no pause between press and
// release can be lost (a few in fifty), with or without a window manager; at the click adapter's
// pace (20 ms) and at human pace none are.
#include "platform/x11/mouse_filter_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "platform/hotkeys.h"
#include "platform/virtual_keys.h"
#include "platform/x11/connection.h"
#include "platform/x11/event_thread.h"
#include "platform/x11/raw_input.h"

namespace velto::platform::x11 {
namespace {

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
    return listen_to_motion(c, motion_wanted(callbacks_.presses));
  }

  bool motion_wanted(const FilteredPresses& presses) const {
    return callbacks_.motion_without_presses || presses.every || !presses.buttons.empty();
  }
  // On the motion thread: selects motion and wheel turns (and the device changes), or nothing.
  std::expected<void, std::string> listen_to_motion(Connection& c, bool wanted) {
    if (wanted == motion_heard_) return {};
    if (!wanted) {
      unsigned char none[XIMaskLen(XI_LASTEVENT)] = {};
      XIEventMask masks[2] = {{XIAllMasterDevices, sizeof none, none}, {XIAllDevices, sizeof none, none}};
      x11::ErrorTrap trap(c.display());
      XISelectEvents(c.display(), c.root(), masks, 2);
      if (trap.sync_failed()) return std::unexpected("XISelectEvents failed on the root window");
      motion_heard_ = false;
      return {};
    }
    // The devices may have changed while nothing was heard.
    motion_devices_ = query_devices(c.display());
    if (auto selected = select_raw_events(c, {XI_RawMotion, XI_RawButtonPress}); !selected) return selected;
    motion_heard_ = true;
    // A release reports the pointer as the latest motion left it: fresh once motion is heard again.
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
    const bool motion = motion_wanted(presses);
    // Motion is heard before the first press can be taken, and until the last grab is gone.
    if (motion) follow_motion(true);
    if (thread_) thread_->run([&](Connection& c) { taken = take(c, presses); });
    if (!motion) follow_motion(false);
    return taken;
  }

  void follow_motion(bool wanted) {
    if (!motion_) return;
    motion_->run([&](Connection& c) {
      if (auto selected = listen_to_motion(c, wanted); !selected) std::fprintf(stderr, "[hotkey] %s\n", selected.error().c_str());
    });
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
  bool motion_heard_ = false;  // whether the motion thread selects motion; the motion thread's
};

}  // namespace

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

}  // namespace velto::platform::x11
