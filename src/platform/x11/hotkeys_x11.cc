// Hotkeys on X11: passive key grabs on the root window, one per combination of the wanted
// modifiers with each state of Caps Lock and Num Lock (a grab matches the exact modifier state).
// Another client's grab of the same combination makes ours fail with BadAccess, reported
// asynchronously, hence the trap and the round trip after grabbing.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <map>

#include "platform/hotkeys.h"
#include "platform/x11/connection.h"
#include "platform/x11/event_thread.h"
#include "platform/x11/key_table.h"

namespace velto::platform {
namespace {

using x11::Connection;
using x11::EventThread;

struct Grab {
  KeyCode code = 0;
  unsigned modifiers = 0;  // X modifier mask, lock bits excluded
  bool pressed = false;
};

class X11Hotkeys final : public GlobalHotkeys {
 public:
  explicit X11Hotkeys(HotkeyCallback callback) : callback_(std::move(callback)) {}
  ~X11Hotkeys() override {
    if (thread_) thread_->stop();  // closing the connection releases every grab
  }

  std::expected<void, std::string> setup(Connection& c) {
    Bool supported = False;
    // Held keys then report press, press, ..., release instead of press/release pairs.
    XkbSetDetectableAutoRepeat(c.display(), True, &supported);
    XSelectInput(c.display(), c.root(), KeyPressMask | KeyReleaseMask);
    return {};
  }

  void handle(Connection& c, XEvent& event) {
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      return;
    }
    if (event.type != KeyPress && event.type != KeyRelease) return;
    unsigned state = event.xkey.state & ~lock_bits(c);
    for (auto& [id, grab] : grabs_) {
      if (grab.code != event.xkey.keycode) continue;
      if (event.type == KeyPress && grab.modifiers == (state & kRelevant) && !grab.pressed) {
        grab.pressed = true;
        callback_(HotkeyEvent{id, HotkeyState::Pressed});
      } else if (event.type == KeyRelease && grab.pressed) {
        // Modifiers may already be up when the key comes up: the key alone ends the press.
        grab.pressed = false;
        callback_(HotkeyEvent{id, HotkeyState::Released});
      }
    }
  }

  std::expected<void, std::string> register_hotkey(int id, std::uint32_t modifiers, std::uint16_t vk) override {
    std::expected<void, std::string> result;
    thread_->run([&](Connection& c) { result = grab(c, id, modifiers, vk); });
    return result;
  }

  bool unregister_hotkey(int id) override {
    bool found = false;
    thread_->run([&](Connection& c) {
      auto grab = grabs_.find(id);
      if (grab == grabs_.end()) return;
      found = true;
      ungrab(c, grab->second);
      grabs_.erase(grab);
    });
    return found;
  }

  void unregister_all() override {
    thread_->run([&](Connection& c) {
      for (auto& [id, grab] : grabs_) ungrab(c, grab);
      grabs_.clear();
    });
  }

  void attach(std::unique_ptr<EventThread> thread) { thread_ = std::move(thread); }

 private:
  static constexpr unsigned kRelevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

  static unsigned lock_bits(Connection& c) { return LockMask | XkbKeysymToModifiers(c.display(), XK_Num_Lock); }

  static unsigned lock_variant(Connection& c, int i) {
    unsigned num_lock = XkbKeysymToModifiers(c.display(), XK_Num_Lock);
    const unsigned variants[] = {0, LockMask, num_lock, LockMask | num_lock};
    return variants[i];
  }

  std::expected<void, std::string> grab(Connection& c, int id, std::uint32_t modifiers, std::uint16_t vk) {
    if (grabs_.contains(id)) return std::unexpected(std::string(kHotkeyIdInUse));
    const x11::KeyRow* row = x11::row_for_vk(vk);
    KeyCode code = row != nullptr ? XKeysymToKeycode(c.display(), row->keysym) : 0;
    if (code == 0) return std::unexpected(std::string(kHotkeyNoKey));
    Grab wanted{code, 0, false};
    if (modifiers & kModAlt) wanted.modifiers |= Mod1Mask;
    if (modifiers & kModControl) wanted.modifiers |= ControlMask;
    if (modifiers & kModShift) wanted.modifiers |= ShiftMask;
    if (modifiers & kModWin) wanted.modifiers |= Mod4Mask;
    for (const auto& [other_id, other] : grabs_) {
      if (other.code == wanted.code && other.modifiers == wanted.modifiers) {
        return std::unexpected(std::string(kHotkeyDuplicate));
      }
    }
    x11::ErrorTrap trap(c.display());
    for (int i = 0; i < 4; ++i) {
      XGrabKey(c.display(), code, wanted.modifiers | lock_variant(c, i), c.root(), True, GrabModeAsync, GrabModeAsync);
    }
    if (trap.sync_failed()) {
      // Releases only the variants that were ours; another client's grab stays untouched.
      ungrab(c, wanted);
      return std::unexpected(std::string(kHotkeyTaken));
    }
    grabs_[id] = wanted;
    return {};
  }

  static void ungrab(Connection& c, const Grab& grab) {
    x11::ErrorTrap trap(c.display());
    for (int i = 0; i < 4; ++i) XUngrabKey(c.display(), grab.code, grab.modifiers | lock_variant(c, i), c.root());
    XSync(c.display(), False);
  }

  HotkeyCallback callback_;
  std::map<int, Grab> grabs_;  // only touched on the hotkey thread
  std::unique_ptr<EventThread> thread_;
};

}  // namespace

std::expected<std::unique_ptr<GlobalHotkeys>, std::string> start_global_hotkeys_on_display(
    std::string_view display_name, HotkeyCallback callback) {
  auto hotkeys = std::make_unique<X11Hotkeys>(std::move(callback));
  X11Hotkeys* raw = hotkeys.get();
  auto thread = EventThread::start(
      std::string(display_name), [raw](Connection& c) { return raw->setup(c); },
      [raw](Connection& c, XEvent& e) { raw->handle(c, e); });
  if (!thread) return std::unexpected(thread.error());
  hotkeys->attach(std::move(*thread));
  return hotkeys;
}

std::expected<std::unique_ptr<GlobalHotkeys>, std::string> start_global_hotkeys(HotkeyCallback callback) {
  return start_global_hotkeys_on_display("", std::move(callback));
}

}  // namespace velto::platform
