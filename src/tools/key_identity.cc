/*
 * Turns the way a caller names a key into a virtual-key code. resolve_virtual_key tries the
 * number, then the code text, then the key text, and the first that yields a key wins, so an
 * unusable earlier argument falls through to the next. Both texts share the named-key table and
 * the single-character rule, and nothing here keeps state between calls.
 */
#include "tools/key_identity.h"

#include <string>
#include <utility>

#include "platform/virtual_keys.h"
#include "tools/tool_arguments.h"

namespace velto::tools {
namespace {

constexpr std::pair<std::string_view, std::uint16_t> kNamedKeys[] = {
    {"Tab", platform::vk::kTab},         {"Enter", platform::vk::kReturn},    {"Space", platform::vk::kSpace},
    {"Escape", platform::vk::kEscape},   {"Delete", platform::vk::kDelete},   {"Backspace", platform::vk::kBack},
    {"ArrowLeft", platform::vk::kLeft},  {"ArrowUp", platform::vk::kUp},      {"ArrowRight", platform::vk::kRight},
    {"ArrowDown", platform::vk::kDown},
};

// a-z as A-Z, A-Z and 0-9 as themselves, a blank as Space; other bytes have no key.
std::optional<std::uint16_t> single_character_vk(char c) {
  // 'c' is 99, so 99 - 97 + 65 gives 67, the code of 'C'.
  if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return static_cast<std::uint16_t>(c);
  return std::nullopt;
}

// "vk_" then an optional single "+" and one or more hexadecimal digits worth at most 0xFFFF.
std::optional<std::uint16_t> hex_code_vk(std::string_view code) {
  if (!code.starts_with("vk_")) return std::nullopt;
  std::string_view digits = code.substr(3);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
    // Checked after each digit, so value never exceeds 0xFFFFF before the test and cannot wrap
    // however long the text is; leading zeros cost nothing. "vk_+41" goes 4, then 4 * 16 + 1 = 65.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> code_vk(std::string_view code) {
  if (auto vk = hex_code_vk(code)) return vk;
  if (auto vk = key_name_to_vk(code)) return vk;
  // The exact lengths leave one character after the prefix: "KeyA" gives 65, "Digit7" gives 55,
  // and "KeyAB" gives nothing.
  if ((code.size() == 4 && code.starts_with("Key")) || (code.size() == 6 && code.starts_with("Digit"))) {
    return single_character_vk(code.back());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> key_name_to_vk(std::string_view name) {
  for (const auto& [key_name, vk] : kNamedKeys) {
    if (key_name == name) return vk;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> resolve_virtual_key(const nlohmann::json& args) {
  // Zero is a present value and ends the search too. 65601 is 0x10041, so its low 16 bits give 65.
  if (const auto vk_code = unsigned_argument(args, "vk_code")) return static_cast<std::uint16_t>(*vk_code & 0xFFFF);
  if (const std::string* code = string_argument(args, "code")) {
    if (auto vk = code_vk(*code)) return vk;
  }
  if (const std::string* key = string_argument(args, "key")) {
    if (auto vk = key_name_to_vk(*key)) return vk;
    // The size counts bytes, so a character that takes several bytes in UTF-8 names no key.
    if (key->size() == 1) return single_character_vk((*key)[0]);
  }
  return std::nullopt;
}

}  // namespace velto::tools
