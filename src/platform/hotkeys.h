// Global hotkeys: the stand-in for RegisterHotKey / UnregisterHotKey and the WM_HOTKEY message.
// A hotkey is a Windows virtual-key code with MOD_* modifiers; it fires whatever window has the
// focus, and the focused window does not receive the key. Caps Lock and Num Lock do not matter.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velto::platform {

// RegisterHotKey fsModifiers.
inline constexpr std::uint32_t kModAlt = 0x0001;
inline constexpr std::uint32_t kModControl = 0x0002;
inline constexpr std::uint32_t kModShift = 0x0004;
inline constexpr std::uint32_t kModWin = 0x0008;
inline constexpr std::uint32_t kModNoRepeat = 0x4000;  // always the behaviour here: one event per press

// Error texts of register_hotkey.
inline constexpr std::string_view kHotkeyTaken = "hotkey is already registered by another program";
inline constexpr std::string_view kHotkeyDuplicate = "hotkey is already registered";
inline constexpr std::string_view kHotkeyIdInUse = "hotkey id is already in use";
inline constexpr std::string_view kHotkeyNoKey = "the key is not on this keyboard";

enum class HotkeyState { Pressed, Released };

struct HotkeyEvent {
  int id = 0;
  HotkeyState state = HotkeyState::Pressed;
};

// The registered hotkeys of this program and the thread that delivers them. The callback runs on
// that thread: once when the combination is pressed (held keys do not repeat it) and once when its
// key is released. Destroying the object unregisters everything and stops the thread.
class GlobalHotkeys {
 public:
  virtual ~GlobalHotkeys() = default;

  // Fails with one of the texts above; kHotkeyTaken when another program holds the combination.
  virtual std::expected<void, std::string> register_hotkey(int id, std::uint32_t modifiers, std::uint16_t vk) = 0;
  // False when no hotkey has that id.
  virtual bool unregister_hotkey(int id) = 0;
  virtual void unregister_all() = 0;
};

using HotkeyCallback = std::function<void(const HotkeyEvent&)>;

std::expected<std::unique_ptr<GlobalHotkeys>, std::string> start_global_hotkeys(HotkeyCallback callback);
std::expected<std::unique_ptr<GlobalHotkeys>, std::string> start_global_hotkeys_on_display(
    std::string_view display_name, HotkeyCallback callback);

}  // namespace velto::platform
