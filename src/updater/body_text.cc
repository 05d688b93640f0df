/*
 * Decodes a response body to UTF-8 and shortens text for display. `decode_body` looks for a
 * byte-order mark first, then for a charset in the content type, and otherwise assumes UTF-8.
 * UTF-8 input is repaired by `utf8_lossy`, other charsets go through `convert`, and a charset that
 * iconv does not know falls back to the UTF-8 path.
 */
#include "updater/body_text.h"

#include <glib.h>
#include <iconv.h>

#include <cerrno>
#include <vector>

namespace velto::updater {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Copies the longest valid run, replaces what stopped it and starts again behind it. The bytes 61
// FF 62 give "a", U+FFFD, "b". A NUL byte also ends a valid run, since a length is passed, and is
// replaced too. Every pass that finds a bad byte consumes at least that byte, so the loop ends.
std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  const char* data = reinterpret_cast<const char*>(bytes.data());
  std::size_t rest = bytes.size();
  while (rest > 0) {
    const char* end = nullptr;
    g_utf8_validate(data, static_cast<gssize>(rest), &end);
    const std::size_t good = static_cast<std::size_t>(end - data);
    out.append(data, good);
    data += good;
    rest -= good;
    if (rest == 0) break;
    // One replacement for the bad lead byte and the continuation bytes that hang on it.
    out.append(kReplacement);
    ++data;
    --rest;
    while (rest > 0 && (static_cast<unsigned char>(*data) & 0xC0) == 0x80) {
      ++data;
      --rest;
    }
  }
  return out;
}

std::string lower_ascii(std::string text) {
  // The cast matters: `tolower` is undefined for a negative `char`, which bytes from 0x80 up can
  // be.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<std::string> charset_of(const std::optional<std::string>& content_type) {
  if (!content_type) return std::nullopt;
  const std::string type = lower_ascii(*content_type);
  std::size_t at = 0;
  // Starts at the first semicolon, so the media type itself is not searched. `at` moves past each
  // semicolon, so the next search finds a later one.
  while ((at = type.find(';', at)) != std::string::npos) {
    ++at;
    while (at < type.size() && (type[at] == ' ' || type[at] == '\t')) ++at;
    if (type.compare(at, 8, "charset=") != 0) continue;
    // Lowering keeps the length, so an offset found in `type` also fits the original text, whose
    // letter case is kept. `text/html; Charset="ISO-8859-1"` yields ISO-8859-1.
    std::string value = content_type->substr(at + 8);
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

// Through iconv; a byte sequence it cannot read becomes U+FFFD and decoding goes on after it.
std::optional<std::string> convert(std::span<const std::uint8_t> bytes, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
  std::size_t in_left = bytes.size();
  std::vector<char> buffer(4096);
  while (in_left > 0) {
    char* out_ptr = buffer.data();
    std::size_t out_left = buffer.size();
    const std::size_t done = iconv(cd, &in, &in_left, &out_ptr, &out_left);
    // Appended before the result is examined, because iconv may have converted part of the input
    // even when it reports an error.
    out.append(buffer.data(), buffer.size() - out_left);
    if (done != static_cast<std::size_t>(-1)) break;
    // The buffer was full; iconv has already advanced `in` and `in_left`, so the next pass goes on
    // with an empty buffer.
    if (errno == E2BIG) continue;
    out.append(kReplacement);  // EILSEQ, or EINVAL at a cut-off end
    ++in;
    --in_left;
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string decode_body(std::span<const std::uint8_t> body, const std::optional<std::string>& content_type) {
  auto starts = [&](std::initializer_list<std::uint8_t> mark) {
    return body.size() >= mark.size() && std::equal(mark.begin(), mark.end(), body.begin());
  };
  if (starts({0xEF, 0xBB, 0xBF})) return utf8_lossy(body.subspan(3));
  if (starts({0xFF, 0xFE})) return convert(body.subspan(2), "UTF-16LE").value_or(std::string());
  if (starts({0xFE, 0xFF})) return convert(body.subspan(2), "UTF-16BE").value_or(std::string());
  const auto charset = charset_of(content_type);
  // Both spellings of UTF-8 stay away from iconv, so a labelled body is repaired just like an
  // unlabelled one.
  if (!charset || lower_ascii(*charset) == "utf-8" || lower_ascii(*charset) == "utf8") return utf8_lossy(body);
  if (auto converted = convert(body, *charset)) return *converted;
  return utf8_lossy(body);
}

std::string truncate_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  std::size_t chars = 0;
  while (at < text.size() && chars < count) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte gives the length of the character, so the text must be valid UTF-8 for the cut
    // to fall between characters. With count 2, "héllo" advances 1 and then 2 bytes and gives
    // "hé...".
    at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    ++chars;
  }
  // Also covers a text of exactly `count` characters, which gets no dots, and a cut-off last
  // character whose length would run past the end.
  if (at >= text.size()) return std::string(text);
  return std::string(text.substr(0, at)) + "...";
}

}  // namespace velto::updater
