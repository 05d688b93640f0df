// Which key a key tool's arguments name: the one rule by which the key tools (builtins/key_tools.h)
// choose the key they press or release, and by which a caller that holds keys down (the replay)
// knows what a press really pressed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velto::tools {

// The virtual-key code of "Tab", "Enter", "Space", "Escape", "Delete", "Backspace", "ArrowLeft",
// "ArrowUp", "ArrowRight", "ArrowDown" (exact, case-sensitive); nothing for any other text.
std::optional<std::uint16_t> key_name_to_vk(std::string_view name);

// The key the arguments {"key", "code", "vk_code"} name: vk_code's low 16 bits, else a code ("vk_"
// and up to 16 bits of hex, a key name, "Key" or "Digit" and one character), else a key (a name or
// one character). Arguments are read by tool_arguments.h: null or another type counts as absent.
std::optional<std::uint16_t> resolve_virtual_key(const nlohmann::json& args);

}  // namespace velto::tools
