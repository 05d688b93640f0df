/*
 * Turns hotkey text into one canonical spelling and checks four such texts for clashes.
 * parse_hotkey() cuts the text at each plus sign, trims and upper-cases the parts, and looks each
 * one up first as a modifier and then as a key, so aliases such as CONTROL or RETURN end up as one
 * word. check_conflicts() relies on that: it parses all four before comparing, which makes equal
 * strings mean equal hotkeys. No state is kept between calls.
 */
#include "hotkey/hotkey_string.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace velto::hotkey {
namespace {

// Unicode white space at the ends of a part is ignored, as users paste such text.
bool is_space_at(std::string_view s, std::size_t i, std::size_t& length) {
  static constexpr std::array<std::string_view, 19> unicode_spaces = {
      "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83",
      "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89",
      "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  char c = s[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) {
    length = 1;
    return true;
  }
  for (auto space : unicode_spaces) {
    // substr() stops at the end of the text, so a sequence cut short there cannot match.
    if (s.substr(i, space.size()) == space) {
      length = space.size();
      return true;
    }
  }
  return false;
}

std::string_view trim(std::string_view s) {
  std::size_t length = 0;
  while (!s.empty() && is_space_at(s, 0, length)) s.remove_prefix(length);
  bool trimmed = true;
  while (!s.empty() && trimmed) {
    trimmed = false;
    // These spaces take one to three bytes in UTF-8, so each length is tried from the end. The
    // length found must equal n: in "A B" the try with n = 2 finds the blank, but its length of 1
    // shows that B follows it, and nothing is cut.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      if (is_space_at(s, s.size() - n, length) && length == n) {
        s.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
  }
  return s;
}

// Bytes outside a to z pass unchanged, so UTF-8 text stays intact.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) { return ascii_upper(a) == ascii_upper(b); }

struct Modifier {
  std::string_view word;
  std::string_view canonical;
  int rank;
};
// Words with the same canonical form share a rank, which sets their place in the result.
constexpr Modifier kModifiers[] = {
    {"CTRL", "CTRL", 1},    {"CONTROL", "CTRL", 1}, {"ALT", "ALT", 2},     {"SHIFT", "SHIFT", 3},
    {"SUPER", "SUPER", 4},  {"META", "SUPER", 4},   {"WIN", "SUPER", 4},   {"CMD", "SUPER", 4},
    {"COMMAND", "SUPER", 4},
};

// Expects upper case; the pointer leads into the constant table and stays valid.
const Modifier* find_modifier(std::string_view upper) {
  for (const auto& modifier : kModifiers) {
    if (modifier.word == upper) return &modifier;
  }
  return nullptr;
}

std::optional<std::string> find_key(const std::string& upper) {
  static constexpr std::pair<std::string_view, std::string_view> mouse_words[] = {
      {"MOUSE_LEFT", "MOUSE_LEFT"}, {"MOUSE_RIGHT", "MOUSE_RIGHT"}, {"MOUSE_MIDDLE", "MOUSE_MIDDLE"},
      {"MOUSE_X1", "MOUSE_X1"},     {"X1", "MOUSE_X1"},             {"MOUSE_X2", "MOUSE_X2"},
      {"X2", "MOUSE_X2"},
  };
  static constexpr std::pair<std::string_view, std::string_view> named_keys[] = {
      {"ENTER", "ENTER"}, {"RETURN", "ENTER"},      {"ESC", "ESC"},         {"ESCAPE", "ESC"},
      {"TAB", "TAB"},     {"SPACE", "SPACE"},       {"SPACEBAR", "SPACE"},  {"UP", "UP"},
      {"ARROWUP", "UP"},  {"DOWN", "DOWN"},         {"ARROWDOWN", "DOWN"},  {"LEFT", "LEFT"},
      {"ARROWLEFT", "LEFT"}, {"RIGHT", "RIGHT"},    {"ARROWRIGHT", "RIGHT"},
  };
  for (const auto& [word, key] : mouse_words) {
    if (word == upper) return std::string(key);
  }
  if (upper.size() == 1 && ((upper[0] >= 'A' && upper[0] <= 'Z') || (upper[0] >= '0' && upper[0] <= '9'))) {
    return upper;
  }
  if (upper.size() > 1 && upper[0] == 'F') {
    std::string_view digits = std::string_view(upper).substr(1);
    std::uint8_t number = 0;
    bool all_digits = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    // F256 overflows the eight-bit number, which from_chars reports as an error instead of
    // wrapping. F08 gives 8 and so becomes F8, while F0 and F25 fail the range check.
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (all_digits && ec == std::errc() && ptr == digits.data() + digits.size() && number >= 1 && number <= 24) {
      return "F" + std::to_string(number);
    }
  }
  for (const auto& [word, key] : named_keys) {
    if (word == upper) return std::string(key);
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> parse_hotkey(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string_view part = trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    // Empty parts are dropped, so "CTRL++F8" reads as "CTRL+F8", and "+" alone leaves no parts.
    if (!part.empty()) parts.push_back(part);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (parts.empty()) return std::unexpected(std::string(kHotkeyEmpty));

  std::vector<const Modifier*> modifiers;
  std::optional<std::string> key;
  for (auto part : parts) {
    std::string upper = ascii_upper(part);
    if (const Modifier* modifier = find_modifier(upper)) {
      // Compared by canonical word, not as typed, so WIN+META+F2 becomes SUPER+F2.
      bool held = std::any_of(modifiers.begin(), modifiers.end(),
                              [&](const Modifier* m) { return m->canonical == modifier->canonical; });
      if (!held) modifiers.push_back(modifier);
      continue;
    }
    // Tested before the lookup, so a second unknown word, as in F8+FOO, is a format error, while
    // FOO+F8 reports FOO as unsupported.
    if (key) return std::unexpected(std::string(kInvalidHotkeyFormat) + std::string(text));
    key = find_key(upper);
    if (!key) return std::unexpected(std::string(kUnsupportedHotkeyKey) + upper);
  }
  if (!key) return std::unexpected(std::string(kHotkeyKeyMissing));

  // Rank order gives shift+ctrl+f8 and ctrl+shift+f8 the same text.
  std::stable_sort(modifiers.begin(), modifiers.end(), [](const Modifier* a, const Modifier* b) { return a->rank < b->rank; });
  std::string canonical;
  for (const Modifier* modifier : modifiers) {
    canonical += modifier->canonical;
    canonical += '+';
  }
  return canonical + *key;
}

std::expected<HotkeyConfig, std::string> check_conflicts(const HotkeyConfig& hotkeys) {
  std::array<const std::string*, 4> given = {&hotkeys.start_stop, &hotkeys.panic_stop, &hotkeys.record_new,
                                             &hotkeys.toggle_window};
  std::array<std::string, 4> canonical;
  for (std::size_t i = 0; i < given.size(); ++i) {
    auto parsed = parse_hotkey(*given[i]);
    if (!parsed) return std::unexpected(parsed.error());
    canonical[i] = std::move(*parsed);
  }
  // Each pair is compared once; "control+f8" and "CTRL+F8" clash here because both were parsed to
  // the same form.
  for (std::size_t i = 0; i < canonical.size(); ++i) {
    for (std::size_t j = i + 1; j < canonical.size(); ++j) {
      if (equal_ignoring_ascii_case(canonical[i], canonical[j])) return std::unexpected(std::string(kHotkeyConflicts));
    }
  }
  return HotkeyConfig{canonical[0], canonical[1], canonical[2], canonical[3]};
}

}  // namespace velto::hotkey
