// The `type_text` tool: types a text into whatever has the keyboard focus, as one Unicode press and
// release per UTF-16 code unit, whatever the keyboard layout; a caller that can stop it gets it a
// character at a time. The text never reaches the log: its trace record shows only its length.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/input.h"
#include "tools/tool.h"

namespace velto::tools {

// The UTF-16 code units of a UTF-8 text; a malformed sequence becomes U+FFFD.
std::u16string utf16_units(std::string_view text);

// A press and a release record for every code unit, in order.
std::vector<platform::InputRecord> unicode_records(const std::u16string& units);

// How many of unicode_records' records, from the first, type one character: 4 for a surrogate
// pair (the pair's halves go out together), else 2; never more than there are.
std::size_t character_record_count(std::span<const platform::InputRecord> records);

class TypeTextTool final : public Tool {
 public:
  explicit TypeTextTool(std::shared_ptr<platform::Input> input = platform::default_input());

  std::string_view name() const override { return "type_text"; }
  ToolDefinition definition() const override;
  // {"status": "typed"}; "INVALID_ARGUMENT" when text is missing, not a string or empty (nothing
  // sent); "SEND_INPUT_FAILED_<error>" when SendInput inserts fewer records, after releasing a
  // character left pressed; "CANCELLED" when the stop request comes before the last character
  // (the characters before it are typed whole).
  ToolResult execute(const ToolContext& context, nlohmann::json args) const override;
  // The arguments with a string `text` replaced by `text_length`, its length in characters.
  nlohmann::json traced_arguments(const nlohmann::json& args) const override;

 private:
  std::shared_ptr<platform::Input> input_;
};

}  // namespace velto::tools
