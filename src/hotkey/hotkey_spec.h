// A keyboard hotkey decoded for comparison with key events (the recorder keeps its start/stop
// hotkey out of a recording this way), and that comparison. Pure; the events' modifier state comes
// with each event, taken when it happened.
#pragma once

#include <cstdint>
#include <optional>

namespace velto::hotkey {

// The virtual-key code of the hotkey's key and the modifiers it needs.
struct HotkeySpec {
  std::uint32_t vk = 0;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  bool operator==(const HotkeySpec&) const = default;
};

// The modifier keys held with an event: Ctrl, Alt, Shift, and either Windows (super) key.
struct HeldModifiers {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
};

// What the comparison reads of an input event: whether it is a key press or release, its
// virtual-key code, and the modifiers held with it.
struct KeyEventView {
  bool is_key = false;
  std::uint32_t vk = 0;
  HeldModifiers held;
};

// True when `event` is a key event of the spec's key with exactly the spec's modifiers held; false
// without a spec, for any other event, or when a modifier is held that the hotkey lacks (or the
// other way round).
bool modifiers_match(const KeyEventView& event, const std::optional<HotkeySpec>& spec);

}  // namespace velto::hotkey
