// The log field formatter: turns the recorded fields of one event into the "fields" object of a
// JSON-lines log line (see log_line.h for the line around it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "logger/field.h"

namespace velto::logger {

// Collects fields by name; a later field of the same name replaces an earlier one. The object is
// written with its keys in ascending byte order, whatever the recording order was. Each value is
// turned into its JSON text as it is recorded: the line is written without building a JSON value,
// which cost most of a log call (a trace record of a streamed recording event, a thousand a second).
class LogFieldVisitor {
 public:
  void record(const Field& field);

  // The collected fields as compact JSON text. Invalid UTF-8 in a text is replaced, never fatal.
  std::string dump() const;

 private:
  struct Entry {
    std::string name;
    std::string value;  // JSON text
  };
  std::vector<Entry> entries_;
};

// Appends `text` as a JSON string, as the JSON library writes it (control characters escaped,
// other characters as they are, invalid UTF-8 replaced by U+FFFD).
void append_json_string(std::string& out, std::string_view text);

// The text rule: a text that parses as JSON is written as that value when the field's name ends in
// "_json", is "payload", or the value is not a JSON string (so "null" becomes null and "12" becomes
// 12); a JSON string holding an encoded object or array is unwrapped once first. Every other text is
// written as a JSON string, unchanged.
nlohmann::json text_field_value(std::string_view name, std::string_view text);

}  // namespace velto::logger
