// The one translation between Windows keys and X keys: virtual-key code, set-1 scan code (with the
// E0 "extended" prefix) and X keysym. Synthesis looks keys up by virtual-key or scan code, the
// keyboard hook by the keysym of the keycode that arrived.
#pragma once

#include <X11/X.h>

#include <cstdint>
#include <span>

namespace velto::platform::x11 {

struct KeyRow {
  std::uint16_t vk;
  KeySym keysym;
  std::uint16_t scan;
  bool extended;
};

std::span<const KeyRow> key_table();
const KeyRow* row_for_vk(std::uint16_t vk);
const KeyRow* row_for_scan(std::uint16_t scan, bool extended);
const KeyRow* row_for_keysym(KeySym keysym);

// The keysym that types a Unicode code point: Latin-1 keysyms equal their code points, every other
// character has the Unicode keysym 0x01000000 + code point.
KeySym keysym_for_code_point(char32_t code_point);

}  // namespace velto::platform::x11
