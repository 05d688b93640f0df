// Low-level mouse and keyboard hooks and raw mouse input: the stand-in for SetWindowsHookExW with
// WH_MOUSE_LL / WH_KEYBOARD_LL, RegisterRawInputDevices, and a message loop that a quit message
// ends. A hook runs on a thread of its own with its own X connection; its callbacks run on that
// thread, one event at a time, in the order the server reported them, and must return quickly.
//
// Observing hooks see every event and change none (XInput2 raw events). The mouse-button filter
// sees the button presses it is told to take before any window does and may swallow them (a
// synchronous grab on the root window); every press it does not swallow is replayed, so other
// programs see it unchanged. Presses it does not take are never held up at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace velto::platform {

// Window messages that hooks report.
inline constexpr std::uint32_t kWmKeyDown = 0x0100;
inline constexpr std::uint32_t kWmKeyUp = 0x0101;
inline constexpr std::uint32_t kWmSysKeyDown = 0x0104;
inline constexpr std::uint32_t kWmSysKeyUp = 0x0105;
inline constexpr std::uint32_t kWmMouseMove = 0x0200;
inline constexpr std::uint32_t kWmLButtonDown = 0x0201;
inline constexpr std::uint32_t kWmLButtonUp = 0x0202;
inline constexpr std::uint32_t kWmRButtonDown = 0x0204;
inline constexpr std::uint32_t kWmRButtonUp = 0x0205;
inline constexpr std::uint32_t kWmMButtonDown = 0x0207;
inline constexpr std::uint32_t kWmMButtonUp = 0x0208;
inline constexpr std::uint32_t kWmMouseWheel = 0x020A;
inline constexpr std::uint32_t kWmXButtonDown = 0x020B;
inline constexpr std::uint32_t kWmXButtonUp = 0x020C;
inline constexpr std::uint32_t kWmMouseHWheel = 0x020E;

// MSLLHOOKSTRUCT.flags and KBDLLHOOKSTRUCT.flags. Injected means "came from the XTEST device":
// synthesised by this or any other program.
inline constexpr std::uint32_t kLlmhfInjected = 0x01;
inline constexpr std::uint32_t kLlkhfExtended = 0x01;
inline constexpr std::uint32_t kLlkhfInjected = 0x10;
inline constexpr std::uint32_t kLlkhfAltDown = 0x20;
inline constexpr std::uint32_t kLlkhfUp = 0x80;

// A low-level mouse event (the message and its MSLLHOOKSTRUCT). `pt` is the pointer position in
// screen pixels when the hook thread read the event; X reports none with the event itself, so in a
// fast burst it may already be the position of a later motion. For wheel messages the high word of
// `mouse_data` holds the signed amount (kWheelDelta per notch); for X buttons it holds 1 or 2.
// `modifiers` (the MOD_* bits of hotkeys.h) are the modifier keys held with the event: the mouse
// filter's presses carry the press's own X state; the observing hooks follow the key events they
// report, in order, so the state is that of the moment the event happened, not of a later read.
// `backlog` (observing hooks only): more input already waits behind this event, so the hook thread
// is behind the user; answers read for a recent event may stand for this one too (the pointer is
// then read once for several events, at most 50 ms apart).
// `window_at_point` (observing hooks, presses and releases, and drags of a real device): the window
// that window_from_point(`pt`) names, read with the pointer at the same moment; absent when the
// hook did not look, and then whoever needs it asks.
struct MouseHookEvent {
  std::uint32_t message = 0;
  Point pt;
  std::uint32_t mouse_data = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;  // server milliseconds
  std::uint32_t modifiers = 0;
  bool backlog = false;
  std::optional<Hwnd> window_at_point;
};

// A low-level keyboard event (the message and its KBDLLHOOKSTRUCT). `vk` is 0xE7 (VK_PACKET), with
// the character's UTF-16 unit in `scan`, for a key that types a character no Windows key names.
// `modifiers`: the MOD_* bits held once this event has taken effect (a Ctrl press already shows
// Ctrl), followed through the key events in order as for MouseHookEvent.
struct KeyboardHookEvent {
  std::uint32_t message = 0;
  std::uint32_t vk = 0;
  std::uint32_t scan = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  std::uint32_t modifiers = 0;
  bool backlog = false;  // as MouseHookEvent::backlog
};

// Raw motion of a pointing device (RAWMOUSE lLastX/lLastY), before acceleration. For a relative
// device (a mouse) dx and dy are its motion; for an absolute one (tablets, touch screens, virtual
// machines' pointers, the XTEST pointer) they are positions in the device's own range, never motion:
// `absolute` tells them apart. `flags` holds kLlmhfInjected for XTEST input. `pt` is the pointer
// position when the hook read the event (as MouseHookEvent::pt).
struct RawMouseEvent {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint32_t time = 0;
  std::uint32_t flags = 0;
  bool absolute = false;
  Point pt;
  std::uint32_t modifiers = 0;  // as MouseHookEvent::modifiers
  bool backlog = false;         // as MouseHookEvent::backlog
};

struct HookCallbacks {
  std::function<void(const MouseHookEvent&)> mouse;  // empty: no mouse hook
  std::function<void(const KeyboardHookEvent&)> keyboard;
  std::function<void(const RawMouseEvent&)> raw_mouse;
  // Set: the hook follows the foreground window (GetForegroundWindow) as the window manager
  // publishes it, and calls this once when it starts and at every change, in order with the input
  // events: an event's foreground is the last one reported before it. nullopt: no window manager
  // publishes it now, so the caller must ask (Windows::foreground_window) when it needs to know.
  std::function<void(std::optional<Hwnd>)> foreground;
  // Set: the window whose destruction the hook follows, asked before each input event (so it must
  // be cheap, such as an atomic read); 0 follows none. When the answer changes the hook follows the
  // new window, and calls `window_gone` once it is destroyed (at once when it is gone already), in
  // order with the input events, on the hook's thread. Without them the caller must ask
  // (Windows::is_window).
  std::function<Hwnd()> followed_window;
  std::function<void(Hwnd)> window_gone;
};

// One kind of press the mouse filter takes: `button`, a mouse button's virtual-key code (vk::kLButton,
// kRButton, kMButton, kXButton1, kXButton2), pressed with exactly `modifiers` (the MOD_* bits of
// hotkeys.h; Caps Lock and Num Lock do not count).
struct FilteredButton {
  std::uint16_t button = 0;
  std::uint32_t modifiers = 0;
  bool operator==(const FilteredButton&) const = default;
};

// The presses the filter takes: with `every`, those of all five buttons with any modifiers; else
// those `buttons` lists. Nothing (the default) leaves every press to the windows untouched.
struct FilteredPresses {
  bool every = false;
  std::vector<FilteredButton> buttons;
  bool operator==(const FilteredPresses&) const = default;
};

struct MouseFilterCallbacks {
  // Called for each press the filter takes, before any window sees it; true swallows the press and
  // its release. The pointer is frozen for the whole desktop until it returns, so it must only decide.
  std::function<bool(const MouseHookEvent&)> press;
  // Called for every other mouse event: releases (of any press), wheel turns and motion. Releases
  // come in order with the presses; motion and wheel turns come from a second thread of the filter,
  // so calls may overlap and motion is not ordered with the buttons. A release's `pt` is the
  // pointer as the latest motion left it.
  std::function<void(const MouseHookEvent&)> other;
  // False: `other` never hears injected events. A listener that ignores them says so, and the
  // filter then skips the pointer query it makes for each event of every synthesised click.
  bool other_hears_injected = true;
  // What the filter takes from the start.
  FilteredPresses presses;
  // False: `other` hears motion and wheel turns only while the filter takes some presses (a listener
  // that follows motion only between a taken press and its release says so); while it takes none,
  // the filter's motion thread listens to nothing, instead of waking for every move of the pointer.
  bool motion_without_presses = true;
};

// A running hook thread. Destroying it stops it.
class HookThread {
 public:
  virtual ~HookThread() = default;
  // Ends the thread (the quit message) and waits for it; the callbacks are not called afterwards.
  virtual void stop() = 0;
  // The same, once the callbacks have had every event the window system delivered before the call
  // (in its order); at most `bound` is spent on them. Answers how many of those events were left
  // unhandled when the bound ran out (0 when none were). This default hands on nothing more.
  virtual std::uint64_t stop_after_drain(std::chrono::milliseconds /*bound*/) {
    stop();
    return 0;
  }
};

// A running mouse-button filter.
class MouseFilterThread : public HookThread {
 public:
  // Takes `presses` instead of what it took so far; returns once the server holds the new set (a
  // press already taken keeps its grab until it is released). Fails, naming the reason, when another
  // program already takes one of them; the others are taken all the same.
  virtual std::expected<void, std::string> filter_presses(const FilteredPresses& presses) = 0;
};

class Hooks {
 public:
  virtual ~Hooks() = default;

  // Starts an observing hook thread. When it returns, the hooks are installed: input from then on
  // reaches the callbacks. The error names what could not be installed.
  virtual std::expected<std::unique_ptr<HookThread>, std::string> start_hooks(HookCallbacks callbacks) = 0;

  // Starts a mouse-button filter thread taking `callbacks.presses`. Fails when another program
  // already takes one of them (holds a grab of it on the root window).
  virtual std::expected<std::unique_ptr<MouseFilterThread>, std::string> start_mouse_filter(
      MouseFilterCallbacks callbacks) = 0;
};

std::shared_ptr<Hooks> default_hooks();
std::shared_ptr<Hooks> hooks_on_display(std::string_view display_name);

}  // namespace velto::platform
