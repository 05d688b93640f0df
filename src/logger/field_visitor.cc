#include "logger/field_visitor.h"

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

struct ValueWriter {
  std::string_view name;

  json operator()(double v) const { return std::isfinite(v) ? json(v) : json(nullptr); }
  json operator()(std::int64_t v) const { return json(v); }
  json operator()(std::uint64_t v) const { return json(v); }
  json operator()(bool v) const { return json(v); }
  json operator()(const Bytes& v) const {
    json array = json::array();
    for (std::uint8_t byte : v.bytes) {
      array.push_back(byte);
    }
    return array;
  }
  json operator()(const Text& v) const { return text_field_value(name, v.text); }
  json operator()(const Shown& v) const { return text_field_value(name, v.text); }
  json operator()(const Json& v) const { return std::move(*v.value); }
};

}  // namespace

json text_field_value(std::string_view name, std::string_view text) {
  if (std::optional<json> parsed = parse_unwrapping_once(text)) {
    if (name.ends_with("_json") || name == "payload" || !parsed->is_string()) {
      return std::move(*parsed);
    }
  }
  return json(std::string(text));
}

void LogFieldVisitor::record(const Field& field) {
  fields_[std::string(field.name)] = std::visit(ValueWriter{field.name}, field.value);
}

std::string LogFieldVisitor::dump() const {
  return fields_.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

}  // namespace velto::logger
