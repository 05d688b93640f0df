// Mouse-button hotkeys ("CTRL+MOUSE_X1"): their decoded form, the table of the configured ones that
// the mouse hook consults, and what one button press does (handle_mouse_event): report its text in
// capture mode, otherwise run the action of the binding it matches. The hook and its dispatcher
// are in mouse_listener.h.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "hotkey_actions/actions.h"

namespace velto::hotkey_actions {

enum class MouseButton : std::uint8_t { Left = 0, Right = 1, Middle = 2, X1 = 3, X2 = 4 };
// "MOUSE_LEFT", "MOUSE_RIGHT", "MOUSE_MIDDLE", "MOUSE_X1", "MOUSE_X2".
std::string_view button_name(MouseButton button);

struct MouseModifiers {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  bool operator==(const MouseModifiers&) const = default;
};

struct MouseHotkeyBinding {
  std::string hotkey;  // the configured text, unchanged
  MouseModifiers modifiers;
  HotkeyAction action = HotkeyAction::StartStop;
  MouseButton button = MouseButton::Left;
  bool operator==(const MouseHotkeyBinding&) const = default;
};

// Slot i belongs to the action numbered i.
using MouseBindingSlots = std::array<std::optional<MouseHotkeyBinding>, 4>;

// The binding of `text` when it names a mouse button (modifier words and mouse-button words only,
// the last button winning); nothing otherwise, e.g. for "CTRL+A" or "CTRL".
std::optional<MouseHotkeyBinding> parse_mouse_hotkey(HotkeyAction action, std::string_view text);

// The first slot, in action order, with this button and exactly these modifiers.
std::optional<MouseHotkeyBinding> match_mouse_binding(const MouseBindingSlots& slots, MouseButton button,
                                                      MouseModifiers modifiers);

// A press spelt in the canonical hotkey form: "CTRL+SHIFT+MOUSE_MIDDLE".
std::string mouse_hotkey_text(MouseButton button, MouseModifiers modifiers);

// The mouse-binding table, behind its own lock (held only to replace or to look up).
class MouseBindings {
 public:
  void replace(MouseBindingSlots slots);
  MouseBindingSlots slots() const;
  std::optional<MouseHotkeyBinding> match(MouseButton button, MouseModifiers modifiers) const;

 private:
  mutable std::mutex mutex_;
  MouseBindingSlots slots_;
};

// One button press handed on by the mouse hook. In capture mode its text goes to the pages (and a
// press of the panic binding still stops everything); otherwise the matching binding's action runs
// on this thread.
void handle_mouse_event(framework::App& app, const MouseBindings& bindings, MouseButton button,
                        MouseModifiers modifiers);

}  // namespace velto::hotkey_actions
