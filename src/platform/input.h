// Synthesised input, the cursor and key state: the stand-in for SendInput, mouse_event,
// SetCursorPos, GetCursorPos and GetKeyState. Records and flags have the Windows values, so callers
// build exactly the records their tools describe. The X11 implementation injects through XTest,
// and each of its injecting calls takes the process's input lock (input_lock.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "platform/types.h"

namespace velto::platform {

// MOUSEINPUT.dwFlags
inline constexpr std::uint32_t kMouseEventMove = 0x0001;
inline constexpr std::uint32_t kMouseEventLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseEventLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseEventRightDown = 0x0008;
inline constexpr std::uint32_t kMouseEventRightUp = 0x0010;
inline constexpr std::uint32_t kMouseEventMiddleDown = 0x0020;
inline constexpr std::uint32_t kMouseEventMiddleUp = 0x0040;
inline constexpr std::uint32_t kMouseEventXDown = 0x0080;
inline constexpr std::uint32_t kMouseEventXUp = 0x0100;
inline constexpr std::uint32_t kMouseEventWheel = 0x0800;
inline constexpr std::uint32_t kMouseEventHWheel = 0x1000;
inline constexpr std::uint32_t kMouseEventVirtualDesk = 0x4000;
inline constexpr std::uint32_t kMouseEventAbsolute = 0x8000;
// MOUSEINPUT.mouseData for the X buttons; one wheel notch.
inline constexpr std::uint32_t kXButton1 = 0x0001;
inline constexpr std::uint32_t kXButton2 = 0x0002;
inline constexpr std::int32_t kWheelDelta = 120;

// KEYBDINPUT.dwFlags
inline constexpr std::uint32_t kKeyEventExtendedKey = 0x0001;
inline constexpr std::uint32_t kKeyEventKeyUp = 0x0002;
inline constexpr std::uint32_t kKeyEventUnicode = 0x0004;
inline constexpr std::uint32_t kKeyEventScanCode = 0x0008;

// INPUT of type INPUT_MOUSE. Relative motion is in pixels (no acceleration is applied here);
// absolute motion is normalised to 0..65535 across the primary monitor, or across the whole
// desktop with kMouseEventVirtualDesk.
struct MouseInput {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint32_t mouse_data = 0;  // wheel amount (signed, in kWheelDelta steps) or X button
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  std::uint64_t extra_info = 0;
};

// INPUT of type INPUT_KEYBOARD. With kKeyEventUnicode, `scan` is one UTF-16 code unit and the
// character is typed whatever the keyboard layout (a surrogate pair is typed at its second unit).
struct KeyboardInput {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  std::uint64_t extra_info = 0;
};

using InputRecord = std::variant<MouseInput, KeyboardInput>;

// GetKeyState bits.
inline constexpr std::uint16_t kKeyStateDown = 0x8000;
inline constexpr std::uint16_t kKeyStateToggled = 0x0001;

// Error numbers that last_error() reports after a failed send_input.
inline constexpr std::uint32_t kErrorNoDisplay = 1;  // no X server, or one without XTEST
inline constexpr std::uint32_t kErrorNoKeycode = 2;  // a character could not be mapped to any key
inline constexpr std::uint32_t kErrorStopped = 3;    // the run whose thread sends it was stopped (input_lock.h)

class Input {
 public:
  virtual ~Input() = default;

  // SendInput: injects the records in order and returns how many were inserted; fewer than given
  // means the rest were not, and last_error() says why. Characters that no key produces are typed
  // through a spare key whose mapping is changed for them and restored before the call returns,
  // which takes a few milliseconds each.
  virtual unsigned send_input(std::span<const InputRecord> records) = 0;

  // GetLastError after send_input on the calling thread.
  virtual std::uint32_t last_error() = 0;

  // mouse_event: one mouse record, no result.
  virtual void mouse_event(std::uint32_t flags, std::int32_t dx, std::int32_t dy, std::uint32_t data,
                           std::uint64_t extra_info) = 0;

  // SetCursorPos: moves the pointer (as an injected motion, so hooks see it flagged). False when the
  // X server cannot be reached. The server keeps the pointer on the screen.
  virtual bool set_cursor_pos(Point point) = 0;

  // GetCursorPos; nullopt when the X server cannot be reached.
  virtual std::optional<Point> cursor_pos() = 0;

  // GetKeyState: kKeyStateDown while the key or mouse button is held, kKeyStateToggled while Caps,
  // Num or Scroll Lock is on. The generic modifiers (Shift, Control, Menu) are down when either
  // side is.
  virtual std::uint16_t key_state(std::uint16_t vk) = 0;
};

std::shared_ptr<Input> default_input();
std::shared_ptr<Input> input_on_display(std::string_view display_name);

}  // namespace velto::platform
