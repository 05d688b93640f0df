// The named, typed fields that a log event carries. The log field formatter (field_visitor.h) turns
// them into the "fields" object of a line; the kind a value was recorded in decides how it is written.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace velto::logger {

// A byte string, written as an array of numbers 0..255.
struct Bytes {
  std::span<const std::uint8_t> bytes;
};

// A text value.
struct Text {
  std::string_view text;
};

// A value recorded through its text form: the message, formatted values, errors, lists of texts.
// Written by the same text rule as Text.
struct Shown {
  std::string_view text;
};

// A JSON object or array, written as itself: what a Text of its serialised form gives, without
// writing that text and parsing it back (a trace record's payload, several per tracking tick).
// Unlike the other kinds it is not borrowed: the line takes the value over, leaving it empty.
struct Json {
  nlohmann::json* value;
};

// A JSON value already written as compact text by the JSON library (keys in byte order at every
// depth, no white space): written as it stands, which is what a Json field of the same value gives.
// For a value that is also sent elsewhere as that text (a trace record's payload), written once.
struct JsonText {
  std::string_view text;
};

using FieldValue = std::variant<double, std::int64_t, std::uint64_t, bool, Bytes, Text, Shown, Json, JsonText>;

// Fields borrow their name and content: an event is formatted before the logging call returns.
struct Field {
  std::string_view name;
  FieldValue value;
};

}  // namespace velto::logger
