// Wording follows the JSON reader our stored files were written against, so that messages in
// diagnostics and command rejections read the same as they always have.
#include "json_record/error.h"

#include <cstdio>

#include "json_record/float_text.h"
#include "json_record/node.h"

namespace velto::json_record {
namespace {


// Builds the errors that readers return and turns a byte offset into a line and a column. The
// makers below compose the wording and leave line and column at 0, so that only the offset travels
// with the error. Once the text is at hand, locate fills in the position, and text() prints it
// only when line is not 0. An error made for a node without positions carries no_offset, passes
// through locate unchanged and prints as its bare message.
Error at(std::string message, std::size_t offset) { return Error{std::move(message), 0, 0, offset}; }

}  // namespace

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0) {
          // C1 control characters (U+0080..U+009F) are escaped too.
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(s[i + 1]));
          out += buf;
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Error::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string unexpected_text(const Node& found) {
  switch (found.kind) {
    case Node::Kind::null: return "null";
    case Node::Kind::boolean: return found.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::negative: return "integer `" + std::to_string(found.negative) + "`";
    case Node::Kind::unsigned_integer: return "integer `" + std::to_string(found.unsigned_integer) + "`";
    case Node::Kind::floating: return "floating point `" + float_text(found.floating) + "`";
    case Node::Kind::string: return "string " + debug_quoted(found.string);
    case Node::Kind::array: return "sequence";
    case Node::Kind::object: return "map";
  }
  return "value";
}

// A string "abc" whose opening quote is at offset 5 gives 10, just past its closing quote; an
// array that opens at 5 gives 5.
std::size_t stop_offset(const Node& node) {
  if (!node.from_text()) return no_offset;
  bool container = node.kind == Node::Kind::array || node.kind == Node::Kind::object;
  return container ? node.begin : node.end;
}

Error invalid_type(const Node& found, std::string_view expected) {
  return at("invalid type: " + unexpected_text(found) + ", expected " + std::string(expected), stop_offset(found));
}

Error invalid_value(const Node& found, std::string_view expected) {
  return at("invalid value: " + unexpected_text(found) + ", expected " + std::string(expected), stop_offset(found));
}

Error invalid_length(std::size_t length, std::string_view expected, std::size_t offset) {
  return at("invalid length " + std::to_string(length) + ", expected " + std::string(expected), offset);
}

Error missing_field(std::string_view key, std::size_t offset) {
  return at("missing field `" + std::string(key) + "`", offset);
}

Error duplicate_field(std::string_view key, std::size_t offset) {
  return at("duplicate field `" + std::string(key) + "`", offset);
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected, std::size_t offset) {
  std::string message = "unknown variant `" + std::string(name) + "`, ";
  if (expected.empty()) {
    message += "there are no variants";
  } else if (expected.size() == 1) {
    message += "expected `" + std::string(expected[0]) + "`";
  } else if (expected.size() == 2) {
    message += "expected `" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
  } else {
    message += "expected one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) message += ", ";
      message += "`" + std::string(expected[i]) + "`";
    }
  }
  return at(std::move(message), offset);
}

Error custom_error(std::string message, std::size_t offset) { return at(std::move(message), offset); }

Error locate(Error error, std::string_view text) {
  if (error.offset == no_offset) return error;
  // The clamp keeps the loop below inside the text when an offset lies past its end.
  std::size_t offset = std::min(error.offset, text.size());
  std::size_t line_start = 0;
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error.line = line;
  error.column = offset - line_start;
  return error;
}

}  // namespace velto::json_record
