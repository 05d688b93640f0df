/*
 * Rejects a missing spec before reading it, then compares all four modifiers, so Ctrl+Shift+F8
 * does not match Ctrl+F8.
 */
#include "hotkey/hotkey_spec.h"

namespace velto::hotkey {

bool modifiers_match(const KeyEventView& event, const std::optional<HotkeySpec>& spec) {
  if (!spec || !event.is_key || event.vk != spec->vk) return false;
  return event.held.ctrl == spec->ctrl && event.held.alt == spec->alt && event.held.shift == spec->shift &&
         event.held.super == spec->super;
}

}  // namespace velto::hotkey
