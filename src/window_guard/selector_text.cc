/*
 * Implements the text matching rules on top of one UTF-8 decoder and encoder pair. Lower-casing
 * and truncation decode a character, work on its code point and encode it again, so malformed
 * bytes come out as U+FFFD in both. The validity check runs the same decoder but reports malformed
 * input instead of replacing it.
 */
#include "window_guard/selector_text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace velto::window_guard {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at `i` and advances past it; a malformed sequence yields U+FFFD and skips
// one byte, as the usual lossy conversions do.
char32_t decode(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  // The lead byte gives the length and the top bits of the code point. `minimum` is the smallest
  // value that needs that length: E2 82 AC starts with cp = 2 and ends as U+20AC, above 0x800.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // A sequence cut off by the end of the text is replaced byte by byte: a trailing E2 82 gives two
  // U+FFFD, the second for the stray continuation byte.
  if (i + length > text.size()) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  // Rejects overlong forms, surrogates and values beyond Unicode. C0 AF, for example, decodes to
  // 0x2F, which is below the two-byte minimum of 0x80.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return cp;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The C.UTF-8 locale knows the Unicode case mappings whatever the process locale is; it is made once
// and never changed, so every thread may use it.
locale_t unicode_locale() {
  static const locale_t locale = [] {
    locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // If C.UTF-8 cannot be made, the "C" locale takes its place.
    return made != static_cast<locale_t>(nullptr) ? made : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return locale;
}

char32_t lower(char32_t cp) {
  // ASCII is mapped directly and needs no locale lookup.
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), unicode_locale()));
}

}  // namespace

std::string exe_basename(std::string_view path) {
  std::size_t separator = path.find_last_of("/\\");
  if (separator == std::string_view::npos) return std::string(path);
  return std::string(path.substr(separator + 1));
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) encode(lower(decode(text, i)), out);
  return out;
}

bool filter_matches(const std::optional<std::string>& filter, std::string_view text) {
  if (!filter) return true;
  // Needed because find("") succeeds at position 0, which would make an empty filter match every
  // text.
  if (filter->empty()) return false;
  return unicode_lower(text).find(unicode_lower(*filter)) != std::string::npos;
}

std::string truncate_utf16_units(std::string_view text, std::size_t units) {
  std::string out;
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = decode(text, i);
    // Characters from U+10000 up take a surrogate pair in UTF-16. With units = 3, a text of "ab"
    // and an emoji gives "ab", since 2 + 2 exceeds 3.
    std::size_t width = cp >= 0x10000 ? 2 : 1;
    if (used + width > units) break;
    used += width;
    encode(cp, out);
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t before = i;
    char32_t cp = decode(text, i);
    // A genuine U+FFFD takes three bytes; a replacement for a bad sequence consumed one.
    if (cp == kReplacement && i - before == 1) return false;
  }
  return true;
}

}  // namespace velto::window_guard
