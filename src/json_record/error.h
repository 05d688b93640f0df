// The error of every record reader, worded as the JSON reader our stored files and peers were
// written against words it ("missing field `exe`", "invalid type: null, expected a string"), and
// the helpers that readers use to make one. See record.h for reading and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velto::json_record {

class Node;

inline constexpr std::size_t no_offset = static_cast<std::size_t>(-1);

struct Error {
  std::string message;          // without position
  std::size_t line = 0;         // 1-based; 0 when the input was a parsed value, not text
  std::size_t column = 0;       // bytes from the start of the line up to where reading stopped
  std::size_t offset = no_offset;  // byte offset in the text where reading stopped

  // The message, followed by " at line L column C" when the input was text.
  std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;

// What a node is, as the wording of type errors names it: "null", "boolean `true`",
// "integer `-1`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string unexpected_text(const Node& found);

// A text shown the way the reader shows a found string in its messages, and the way diagnostics
// show a text field: quoted, with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

// "invalid type: <found>, expected <expected>", positioned where the reader met the node.
Error invalid_type(const Node& found, std::string_view expected);
// "invalid value: <found>, expected <expected>".
Error invalid_value(const Node& found, std::string_view expected);
// "invalid length <length>, expected <expected>".
Error invalid_length(std::size_t length, std::string_view expected, std::size_t offset);
Error missing_field(std::string_view key, std::size_t offset);
Error duplicate_field(std::string_view key, std::size_t offset);
// "unknown variant `name`, expected one of `a`, `b`, `c`" (two names: "`a` or `b`").
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected, std::size_t offset);
Error custom_error(std::string message, std::size_t offset);

// Where a reader that rejects a node as a whole stops: after a scalar, before a container.
std::size_t stop_offset(const Node& node);

// Fills line and column from the offset, counting in `text` (a no-op for value errors).
Error locate(Error error, std::string_view text);

}  // namespace velto::json_record
