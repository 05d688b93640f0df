/*
 * Decodes UTF-8 by hand for two jobs: cutting white space off both ends of a text and checking
 * that a whole text is well formed. Trimming walks forward once through decode_at and
 * is_white_space and steps over malformed bytes as text, while validation runs its own loop and
 * stops at the first bad sequence. Neither copies the text.
 */
#include "json_record/utf8.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace velto::json_record {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the well-formed sequence at `i` and its length; nullopt for a malformed one.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t i) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return std::pair<char32_t, std::size_t>{lead, 1};
  std::size_t length;
  char32_t code;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // Must come before the loop, which would otherwise read past a sequence cut off by the end of
  // the text.
  if (i + length > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (cc & 0x3F);
  }
  // Indexed by length. The bytes C0 80 give length 2 and code 0, which is below 0x80, so they are
  // rejected as overlong.
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return std::pair<char32_t, std::size_t>{code, length};
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  std::size_t i = 0;
  bool leading = true;
  while (i < text.size()) {
    auto decoded = decode_at(text, i);
    // A malformed byte advances by one, so decoding resumes at the very next byte.
    const std::size_t length = decoded ? decoded->second : 1;
    const bool space = decoded && is_white_space(decoded->first);
    if (leading && space) {
      begin = i + length;
    } else if (!space) {
      leading = false;
      // Moves past each non-space, so inner white space stays. For " a b " begin is 1 and end
      // finishes at 4, which leaves "a b".
      end = i + length;
    }
    i += length;
  }
  if (leading) return text.substr(text.size(), 0);
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra;
    std::uint32_t code;
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte, so it must lie inside the text.
    if (i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      code = (code << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace velto::json_record
