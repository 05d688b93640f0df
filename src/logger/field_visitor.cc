/*
 * Each value is turned into JSON text as it is recorded, and dump() only sorts the finished pieces
 * by name and joins them. Texts take one of two routes: those that could be JSON go through
 * text_field_value() and the JSON library, the others are escaped directly by
 * append_json_string(). The two routes have to agree, so may_be_json() may turn away only texts
 * that the parser would refuse as well. The library remains the reference for floating-point
 * numbers, parsed values and malformed UTF-8.
 */
#include "logger/field_visitor.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velto::logger {
namespace {

using nlohmann::json;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_json_space(std::string_view text) {
  while (!text.empty() && is_json_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_json_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The JSON number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view text) {
  // `i` moves past the parts of the grammar in turn, and the text passes only if it ends where the
  // last part does. For "012" the zero is taken alone, `i` stops at 1 and the result is false;
  // "12:30" stops at 2, on the colon.
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i > start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

// Whether `text` can be a JSON document at all, decided without the parser for the texts most fields
// hold (words, sentences, time stamps): a failed parse costs about a microsecond, which every log call
// would otherwise pay for its message.
bool may_be_json(std::string_view text) {
  text = trim_json_space(text);
  if (text.empty()) return false;
  switch (text.front()) {
    // For these three openings only the first character is tested, so the parser still decides.
    case '{':
    case '[':
    case '"':
      return true;
    case 't':
      return text == "true";
    case 'f':
      return text == "false";
    case 'n':
      return text == "null";
    default:
      return is_json_number(text);
  }
}

std::optional<json> parse_json(std::string_view text) {
  if (!may_be_json(text)) {
    return std::nullopt;
  }
  json parsed = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // A number can pass the screen and still be refused here: "1e999" fits the grammar but overflows
  // a double, so the field keeps it as a string.
  if (parsed.is_discarded()) {
    return std::nullopt;
  }
  return parsed;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A JSON string whose content is itself an encoded object or array (a document encoded twice) is
// unwrapped once.
std::optional<json> parse_unwrapping_once(std::string_view text) {
  std::optional<json> parsed = parse_json(text);
  if (!parsed || !parsed->is_string()) {
    return parsed;
  }
  // `inner` points into the string held by `parsed`, which therefore has to stay untouched until
  // the second parse is done. If that parse fails, the outer string is returned as it was.
  std::string_view inner = parsed->get_ref<const std::string&>();
  std::size_t start = 0;
  while (start < inner.size() && is_space(inner[start])) {
    ++start;
  }
  if (start < inner.size() && (inner[start] == '{' || inner[start] == '[')) {
    if (std::optional<json> unwrapped = parse_json(inner.substr(start))) {
      return unwrapped;
    }
  }
  return parsed;
}

// The JSON library's form of a value, for the values it is the reference for.
std::string dumped(const json& value) { return value.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace); }

template <typename Integer>
std::string integer_text(Integer value) {
  // The longest 64-bit values, signed or unsigned, take 20 characters. to_chars writes no
  // terminating zero, so the length comes from `end`.
  char text[24];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
}

// The length of the well-formed UTF-8 sequence at the start of `text` (no overlong forms, no
// surrogates, nothing above U+10FFFF), 0 when it is malformed.
std::size_t utf8_sequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto in = [&](std::size_t i, unsigned char low, unsigned char high) {
    return i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  // Reads the first byte unchecked, so `text` must not be empty.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // The range of the second byte is what excludes the bad forms: E0 80 would be overlong, and ED
    // A0 would begin a surrogate. The four-byte case does the same with F0 80 (overlong) and F4 90
    // (above U+10FFFF).
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return in(1, low, high) && in(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return in(1, low, high) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

struct ValueText {
  std::string_view name;

  std::string operator()(double v) const { return std::isfinite(v) ? dumped(json(v)) : "null"; }
  std::string operator()(std::int64_t v) const { return integer_text(v); }
  std::string operator()(std::uint64_t v) const { return integer_text(v); }
  std::string operator()(bool v) const { return v ? "true" : "false"; }
  std::string operator()(const Bytes& v) const {
    std::string text = "[";
    for (std::uint8_t byte : v.bytes) {
      if (text.size() > 1) text += ',';
      text += integer_text(byte);
    }
    return text += ']';
  }
  std::string operator()(const Text& v) const { return text_value(v.text); }
  std::string operator()(const Shown& v) const { return text_value(v.text); }
  std::string operator()(const Json& v) const {
    // Recording the same Json field a second time would write null, because the source value is
    // emptied after the dump.
    std::string text = dumped(*v.value);
    *v.value = json();  // the line takes the value over
    return text;
  }
  // Goes into the line verbatim, so it must already be one complete JSON value.
  std::string operator()(const JsonText& v) const { return std::string(v.text); }

  std::string text_value(std::string_view text) const {
    if (may_be_json(text)) return dumped(text_field_value(name, text));
    std::string out;
    append_json_string(out, text);
    return out;
  }
};

}  // namespace

json text_field_value(std::string_view name, std::string_view text) {
  if (std::optional<json> parsed = parse_unwrapping_once(text)) {
    // The text "hi", quotes included, parses to a JSON string. In "payload" it is written as "hi";
    // in "message" it falls through and keeps its quotes, as "\"hi\"".
    if (name.ends_with("_json") || name == "payload" || !parsed->is_string()) {
      return std::move(*parsed);
    }
  }
  return json(std::string(text));
}

void LogFieldVisitor::record(const Field& field) {
  std::string value = std::visit(ValueText{field.name}, field.value);
  if (entries_.empty()) entries_.reserve(16);
  // Keeps names unique, which dump() relies on: its sort is not stable, so equal names would have
  // no fixed order.
  for (Entry& entry : entries_) {
    if (entry.name == field.name) {
      entry.value = std::move(value);
      return;
    }
  }
  entries_.push_back({std::string(field.name), std::move(value)});
}

std::string LogFieldVisitor::dump() const {
  std::vector<const Entry*> sorted;
  sorted.reserve(entries_.size());
  // Two bytes for the braces, then four for each entry: two quotes, a colon and a comma. Escapes
  // in a name can exceed this, which costs only a reallocation.
  std::size_t size = 2;
  for (const Entry& entry : entries_) {
    sorted.push_back(&entry);
    size += entry.name.size() + entry.value.size() + 4;
  }
  std::sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) { return a->name < b->name; });
  std::string out;
  out.reserve(size);
  out += '{';
  for (const Entry* entry : sorted) {
    if (out.size() > 1) out += ',';
    append_json_string(out, entry->name);
    out += ':';
    out += entry->value;
  }
  out += '}';
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  out.reserve(start + text.size() + 2);
  out += '"';
  std::size_t copied = 0;  // the bytes before this one are in `out`
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence(text.substr(i));
      if (length == 0) {
        // The library's repair of a malformed sequence is the reference: the text is written by it.
        out.resize(start);
        out += dumped(json(std::string(text)));
        return;
      }
      i += length;
      continue;
    }
    // Plain characters are copied in runs, not singly. For a, newline, b the run "a" is appended
    // at i = 1, the escape follows, `copied` becomes 2, and the append after the loop adds "b".
    out.append(text.data() + copied, i - copied);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    copied = ++i;
  }
  out.append(text.data() + copied, text.size() - copied);
  out += '"';
}

}  // namespace velto::logger
