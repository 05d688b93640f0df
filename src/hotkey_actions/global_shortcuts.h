// The global-shortcut service the hotkey registration uses: register a shortcut text with a handler
// that hears each press and release, and remove every shortcut of the program at once. The default
// implementation grabs the keys on the X server (platform/hotkeys.h); tests may substitute one that
// refuses chosen shortcuts.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/hotkeys.h"

namespace velto::hotkey_actions {

enum class ShortcutState { Pressed, Released };
using ShortcutHandler = std::function<void(ShortcutState)>;

// A text the shortcut grammar does not know: "unsupported shortcut: " + the text.
inline constexpr std::string_view kUnsupportedShortcut = "unsupported shortcut: ";

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Makes `text` (modifier words CTRL, ALT, SHIFT, SUPER and one key, joined by "+") fire `handler`
  // from now on, on the service's own thread; the handler must return quickly. The error is the
  // text to show (the key is held by another program, unknown, ...).
  virtual std::expected<void, std::string> register_shortcut(std::string_view text, ShortcutHandler handler) = 0;
  // Removes every shortcut registered through this object.
  virtual void unregister_all() = 0;
};

// A shortcut text as the key grabs take it.
struct ShortcutKeys {
  std::uint32_t modifiers = 0;  // platform kMod* bits
  std::uint16_t vk = 0;
  bool operator==(const ShortcutKeys&) const = default;
};
// "unsupported shortcut: " + text for a word that is neither a modifier nor a known key, for a
// second key and for a text without a key.
std::expected<ShortcutKeys, std::string> parse_shortcut(std::string_view text);

// Shortcuts on the platform's global key grabs. The grabbing thread is started by the first
// registration; when it cannot start (no display), every registration fails with its error.
class KeyGrabShortcuts final : public GlobalShortcuts {
 public:
  using Starter = std::function<std::expected<std::unique_ptr<platform::GlobalHotkeys>, std::string>(
      platform::HotkeyCallback)>;
  // `start` defaults to platform::start_global_hotkeys.
  explicit KeyGrabShortcuts(Starter start = {});
  // Releases every grab and stops the grabbing thread; no handler runs afterwards.
  ~KeyGrabShortcuts() override;

  std::expected<void, std::string> register_shortcut(std::string_view text, ShortcutHandler handler) override;
  void unregister_all() override;

 private:
  std::expected<platform::GlobalHotkeys*, std::string> grabs();
  void deliver(const platform::HotkeyEvent& event);

  Starter start_;
  std::mutex start_mutex_;  // guards grabs_ while it is started; never held during a delivery
  std::unique_ptr<platform::GlobalHotkeys> grabs_;
  std::mutex handlers_mutex_;
  std::unordered_map<int, std::shared_ptr<ShortcutHandler>> handlers_;
  int next_id_ = 1;
};

}  // namespace velto::hotkey_actions
