/*
 * Turns UTF-8 text into keyboard records and sends them while holding the input lock. The text
 * passes through `decode`, `utf16_units` and `unicode_records`, and `execute` then sends the
 * records whole or cuts them with `character_record_count`. That cut relies on the press and
 * release order that `unicode_records` produces. `decode` also counts the characters for the
 * trace, so typing and tracing agree on what one character is.
 */
#include "tools/builtins/type_text_tool.h"

#include <algorithm>
#include <variant>

#include "platform/input_lock.h"
#include "tools/builtins/key_sequence.h"
#include "tools/latency.h"
#include "tools/tool_arguments.h"
#include "tools/tool_codes.h"

namespace velto::tools {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point that starts `text` and the bytes it takes; a malformed start is one byte of U+FFFD.
std::pair<char32_t, std::size_t> decode(std::string_view text) {
  // Where char is signed, a byte from 0x80 up would be negative and pass the ASCII test below; the
  // cast prevents that.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  // Length 0 marks bytes that cannot start a character: continuation bytes, 0xC0 and 0xC1 (which
  // only begin overlong forms) and 0xF5 upwards.
  std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (length == 0 || text.size() < length) return {kReplacement, 1};
  // Drops the length marker from the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
  char32_t code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh: E2 41
    // 42 gives U+FFFD, "A", "B".
    if ((byte(i) & 0xC0) != 0x80) return {kReplacement, 1};
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and surrogates, which are not characters
  // on their own.
  const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (code_point < smallest || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return {kReplacement, 1};
  }
  return {code_point, length};
}

}  // namespace

std::u16string utf16_units(std::string_view text) {
  std::u16string units;
  // `decode` reads the first byte unchecked, so it needs a non-empty text; it consumes at least
  // one byte, which ends the loop.
  while (!text.empty()) {
    auto [code_point, length] = decode(text);
    text.remove_prefix(length);
    if (code_point < 0x10000) {
      units.push_back(static_cast<char16_t>(code_point));
    } else {
      // U+1F600 leaves 0xF600: its upper bits 0x3D give 0xD83D and its low ten bits 0x200 give
      // 0xDE00.
      code_point -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
    }
  }
  return units;
}

std::vector<platform::InputRecord> unicode_records(const std::u16string& units) {
  std::vector<platform::InputRecord> records;
  records.reserve(units.size() * 2);
  for (char16_t unit : units) {
    // With the Unicode flag the scan field carries the code unit, and the virtual key must be 0.
    records.emplace_back(platform::KeyboardInput{.vk = 0, .scan = unit, .flags = platform::kKeyEventUnicode});
    records.emplace_back(platform::KeyboardInput{
        .vk = 0, .scan = unit, .flags = platform::kKeyEventUnicode | platform::kKeyEventKeyUp});
  }
  return records;
}

std::size_t character_record_count(std::span<const platform::InputRecord> records) {
  const auto unit = [&](std::size_t i) -> char16_t {
    const auto* key = std::get_if<platform::KeyboardInput>(&records[i]);
    return key == nullptr ? 0 : static_cast<char16_t>(key->scan);
  };
  // Each unit takes two records, so a pair's second half is at index 2. The size test comes first
  // and keeps the reads within the span.
  const bool pair =
      records.size() >= 4 && unit(0) >= 0xD800 && unit(0) <= 0xDBFF && unit(2) >= 0xDC00 && unit(2) <= 0xDFFF;
  return std::min<std::size_t>(pair ? 4 : 2, records.size());
}

TypeTextTool::TypeTextTool(std::shared_ptr<platform::Input> input) : input_(std::move(input)) {}

ToolDefinition TypeTextTool::definition() const {
  nlohmann::json properties = nlohmann::json::object();
  properties["text"] = argument_schema("string", "Text to type");
  return {"type_text", "Type a unicode string.", object_schema(std::move(properties), {"text"})};
}

ToolResult TypeTextTool::execute(const ToolContext& context, nlohmann::json args) const {
  const Stopwatch stopwatch;
  const std::string* text = string_argument(args, "text");
  if (text == nullptr || text->empty()) return ToolResult::failed(std::string(kInvalidArgument), stopwatch.elapsed_ms());
  // Must run before the arguments are cleared, because `text` points into them.
  const auto records = unicode_records(utf16_units(*text));
  args = nullptr;
  // The text stays together against the program's other input. A caller that can stop the call
  // gets it one character at a time, so that a long text ends at the stop between two characters
  // with no key left down; any other caller gets it in one call.
  auto hold = platform::hold_input();
  const bool stoppable = context.stop.stop_possible();
  const std::span<const platform::InputRecord> all(records);
  for (std::size_t at = 0; at < all.size();) {
    // Checked before each part, so a stop made earlier sends nothing, and one made after the last
    // part still ends as "typed".
    if (context.stop.stop_requested()) return ToolResult::failed(std::string(kCancelled), stopwatch.elapsed_ms());
    const auto part = all.subspan(at, stoppable ? character_record_count(all.subspan(at)) : all.size() - at);
    if (auto sent = send_keys(*input_, part); !sent) {
      return ToolResult::failed(send_input_failed(sent.error()), stopwatch.elapsed_ms());
    }
    at += part.size();
  }
  nlohmann::json data = nlohmann::json::object();
  data["status"] = "typed";
  return ToolResult::succeeded(std::move(data), stopwatch.elapsed_ms());
}

// Counts code points, not bytes or UTF-16 units: "é" followed by U+1F600 is 6 bytes and 3 units
// but gives a text_length of 2. Each malformed byte counts as one.
nlohmann::json TypeTextTool::traced_arguments(const nlohmann::json& args) const {
  const std::string* text = string_argument(args, "text");
  if (text == nullptr) return args;
  std::size_t characters = 0;
  for (std::string_view rest = *text; !rest.empty(); ++characters) rest.remove_prefix(decode(rest).second);
  nlohmann::json traced = args;
  traced.erase("text");
  traced["text_length"] = characters;
  return traced;
}

}  // namespace velto::tools
