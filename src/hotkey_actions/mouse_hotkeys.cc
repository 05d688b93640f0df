/*
 * Translates between mouse-hotkey texts and button-plus-modifier values, and decides what one
 * press does. Configured texts are parsed into bindings, which sit in a table guarded by a mutex;
 * handle_mouse_event spells the press as text, looks it up there and either reports it or runs its
 * action. Lookups hand out copies, so no lock is held while an action runs.
 */
#include "hotkey_actions/mouse_hotkeys.h"

#include "hotkey/capture_mode.h"

namespace velto::hotkey_actions {
namespace {

std::string upper_trimmed(std::string_view part) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  // A part of nothing but blanks ends here, so the search from the back below is sure to find a
  // character.
  const auto first = part.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  part = part.substr(first, part.find_last_not_of(kBlank) - first + 1);
  std::string out(part);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The position of each name equals the MouseButton value: button_name indexes with it, and
// parse_mouse_hotkey casts the position back.
constexpr std::array<std::string_view, 5> kButtonNames = {"MOUSE_LEFT", "MOUSE_RIGHT", "MOUSE_MIDDLE", "MOUSE_X1",
                                                          "MOUSE_X2"};

}  // namespace

std::string_view button_name(MouseButton button) { return kButtonNames[static_cast<std::size_t>(button)]; }

std::optional<MouseHotkeyBinding> parse_mouse_hotkey(HotkeyAction action, std::string_view text) {
  MouseModifiers modifiers;
  std::optional<MouseButton> button;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    // Parts are compared trimmed and in upper case: " ctrl + mouse_x1" sets ctrl and, at position
    // 3, button X1. The binding still keeps the text as it was given.
    const std::string part = upper_trimmed(text.substr(start, plus - start));
    start = plus + 1;
    if (part.empty()) continue;
    if (part == "CTRL" || part == "CONTROL") {
      modifiers.ctrl = true;
    } else if (part == "ALT") {
      modifiers.alt = true;
    } else if (part == "SHIFT") {
      modifiers.shift = true;
    } else if (part == "SUPER" || part == "META" || part == "WIN" || part == "CMD" || part == "COMMAND") {
      modifiers.super = true;
    } else {
      bool named = false;
      for (std::size_t b = 0; b < kButtonNames.size(); ++b) {
        if (part == kButtonNames[b]) {
          button = static_cast<MouseButton>(b);
          named = true;
        }
      }
      if (!named) return std::nullopt;
    }
  }
  if (!button) return std::nullopt;
  return MouseHotkeyBinding{std::string(text), modifiers, action, *button};
}

std::optional<MouseHotkeyBinding> match_mouse_binding(const MouseBindingSlots& slots, MouseButton button,
                                                      MouseModifiers modifiers) {
  for (const auto& slot : slots) {
    // Modifiers must be equal, not merely included: a press with CTRL and SHIFT does not match a
    // binding for CTRL alone.
    if (slot && slot->button == button && slot->modifiers == modifiers) return slot;
  }
  return std::nullopt;
}

// The modifier order is fixed, so the same press gives the same text whatever order the
// configuration used, and parse_mouse_hotkey can read the result back.
std::string mouse_hotkey_text(MouseButton button, MouseModifiers modifiers) {
  std::string text;
  if (modifiers.ctrl) text += "CTRL+";
  if (modifiers.alt) text += "ALT+";
  if (modifiers.shift) text += "SHIFT+";
  if (modifiers.super) text += "SUPER+";
  text += button_name(button);
  return text;
}

void MouseBindings::replace(MouseBindingSlots slots) {
  std::lock_guard lock(mutex_);
  slots_ = std::move(slots);
}

MouseBindingSlots MouseBindings::slots() const {
  std::lock_guard lock(mutex_);
  return slots_;
}

std::optional<MouseHotkeyBinding> MouseBindings::match(MouseButton button, MouseModifiers modifiers) const {
  std::lock_guard lock(mutex_);
  return match_mouse_binding(slots_, button, modifiers);
}

void handle_mouse_event(framework::App& app, const MouseBindings& bindings, MouseButton button,
                        MouseModifiers modifiers) {
  const std::string text = mouse_hotkey_text(button, modifiers);
  if (hotkey::HOTKEY_CAPTURE_MODE.load()) {
    emit_capture_input(app, text);
    // Capture mode looks for the panic binding alone and returns without run_action, so pressing
    // another configured button in the editor does not start its action. The panic stop is given
    // the configured text, not the canonical one.
    if (auto bound = bindings.match(button, modifiers); bound && bound->action == HotkeyAction::PanicStop) {
      panic_stop(app, bound->hotkey);
    }
    return;
  }
  auto bound = bindings.match(button, modifiers);  // the table's lock is released again here
  if (bound) run_action(app, bound->action, bound->hotkey);
}

}  // namespace velto::hotkey_actions
