// Text layout of written records. The indented layout is that of the stored settings file:
// two spaces per level, "key": value, one member per line, no final line break.
#include "json_record/writer.h"

#include <charconv>
#include <cmath>

#include "json_record/float_text.h"
#include "json_record/utf8.h"

namespace velto::json_record {

// Replays the value through the virtual calls, so it works with every Writer. It recurses once per
// nesting level, so the depth of the value sets the stack use.
void Writer::json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      null();
      break;
    case nlohmann::json::value_t::boolean: boolean(value.get<bool>()); break;
    case nlohmann::json::value_t::number_integer: integer(value.get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: unsigned_integer(value.get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_float: number(value.get<double>()); break;
    case nlohmann::json::value_t::string: string(value.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::array:
    // Shares the array case but fails the is_array test, so a binary value comes out as an empty
    // array.
    case nlohmann::json::value_t::binary:
      begin_array();
      if (value.is_array()) {
        for (const auto& item : value) json(item);
      }
      end_array();
      break;
    case nlohmann::json::value_t::object:
      begin_object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        key(it.key());
        json(it.value());
      }
      end_object();
      break;
  }
}

void TextWriter::newline_and_indent() {
  out_ += '\n';
  out_.append(counts_.size() * 2, ' ');
}

// Runs ahead of every key, value and opening bracket to place the comma and line break. A value
// right after its key gets neither, because the key already took them for the whole member. At the
// top level, with no container open, nothing is added.
void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // The old count decides the comma and the increment records this item: in [1,2] the 1 sees 0 and
  // the 2 sees 1.
  if (counts_.back()++ > 0) out_ += ',';
  if (layout_ == Layout::indented) newline_and_indent();
}

void TextWriter::open(char bracket) {
  before_value();
  out_ += bracket;
  counts_.push_back(0);
}

void TextWriter::close(char bracket) {
  std::size_t count = counts_.back();
  // Popped before indenting, so the closing bracket lines up with the level that holds the
  // container. With a count of 0 no line break is written and the brackets stay together.
  counts_.pop_back();
  if (layout_ == Layout::indented && count > 0) newline_and_indent();
  out_ += bracket;
}

void TextWriter::begin_object() { open('{'); }
void TextWriter::end_object() { close('}'); }
void TextWriter::begin_array() { open('['); }
void TextWriter::end_array() { close(']'); }

void TextWriter::key(std::string_view key) {
  // Counts the member here, once; after_key_ then keeps its value from being counted again.
  before_value();
  quoted(key);
  out_ += layout_ == Layout::indented ? ": " : ":";
  after_key_ = true;
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}

void TextWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void TextWriter::integer(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void TextWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void TextWriter::number(float value) {
  before_value();
  out_ += std::isfinite(value) ? float_text(value) : "null";
}

void TextWriter::number(double value) {
  before_value();
  out_ += std::isfinite(value) ? float_text(value) : "null";
}

void TextWriter::string(std::string_view value) {
  before_value();
  quoted(value);
}

void TextWriter::quoted(std::string_view value) {
  static constexpr char hex[] = "0123456789abcdef";
  out_ += '"';
  bool ascii = true;
  for (char ch : value) {
    // Where char is signed, a byte from 0x80 up would be negative and pass the c < 0x20 test
    // below.
    unsigned char c = static_cast<unsigned char>(ch);
    ascii = ascii && c < 0x80;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (c < 0x20) {
          out_ += "\\u00";
          out_ += hex[c >> 4];
          out_ += hex[c & 0xF];
        } else {
          out_ += ch;
        }
    }
  }
  out_ += '"';
  // Pure ASCII is well formed, so the second pass is only made for other strings, and no longer
  // once one was malformed.
  if (!ascii && !malformed_utf8_) malformed_utf8_ = !is_valid_utf8(value);
}

std::optional<WrittenJson> WrittenJson::of(TextWriter&& writer) {
  // On this path the writer is not emptied, so its text can still be read.
  if (writer.wrote_malformed_utf8()) return std::nullopt;
  return WrittenJson(writer.take());
}

}  // namespace velto::json_record
