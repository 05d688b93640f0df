/*
 * Turns one tool call into Windows keyboard records and sends them in a single batch.
 * KeyTool::execute hands the arguments and its fixed action to send_key, which resolves the key,
 * reads the modifiers, has key_records lay out the presses and releases, and passes the list to
 * send_keys. The tool definitions only describe the arguments to callers; what is accepted is
 * decided on the send_key path. No state is kept between calls, so nothing here remembers a key
 * that an earlier call left down.
 */
#include "tools/builtins/key_tools.h"

#include <utility>

#include "platform/virtual_keys.h"
#include "tools/builtins/key_sequence.h"
#include "tools/latency.h"
#include "tools/tool_arguments.h"
#include "tools/tool_codes.h"

namespace velto::tools {
namespace {

// The key is named by its virtual code alone, with the scan code left at 0. Flags of 0 mean a
// press, because Windows marks only the release with a flag.
platform::InputRecord key_record(std::uint16_t vk, bool release) {
  return platform::KeyboardInput{.vk = vk, .scan = 0, .flags = release ? platform::kKeyEventKeyUp : 0u};
}

nlohmann::json key_properties(std::string_view code_example, std::string_view key_example) {
  nlohmann::json properties = nlohmann::json::object();
  properties["code"] = argument_schema("string", code_example);
  properties["key"] = argument_schema("string", key_example);
  properties["vk_code"] = argument_schema("number", "Virtual key code (Windows only)");
  return properties;
}

}  // namespace

KeyModifiers read_modifiers(const nlohmann::json& args) {
  KeyModifiers modifiers;
  if (const nlohmann::json* object = object_argument(args, "modifiers")) {
    // Comparing the optional with true makes a missing member count as false, the same as an
    // explicit false.
    modifiers.alt = bool_argument(*object, "alt") == true;
    modifiers.ctrl = bool_argument(*object, "ctrl") == true;
    modifiers.shift = bool_argument(*object, "shift") == true;
    modifiers.meta = bool_argument(*object, "meta") == true;
  }
  return modifiers;
}

std::vector<platform::InputRecord> key_records(std::uint16_t vk, KeyAction action, const KeyModifiers& modifiers) {
  // A plain press or release returns before the modifiers are looked at, so they affect taps only.
  if (action == KeyAction::Down) return {key_record(vk, false)};
  if (action == KeyAction::Up) return {key_record(vk, true)};
  std::vector<std::uint16_t> held;
  if (modifiers.ctrl) held.push_back(platform::vk::kControl);
  if (modifiers.alt) held.push_back(platform::vk::kMenu);
  if (modifiers.shift) held.push_back(platform::vk::kShift);
  if (modifiers.meta) held.push_back(platform::vk::kLWin);
  // Ctrl and shift with key 0x41 give six records: ctrl down, shift down, 0x41 down, 0x41 up,
  // shift up, ctrl up. Both records of the key must lie between the modifier presses and releases,
  // or the modifiers would not apply to it.
  std::vector<platform::InputRecord> records;
  for (std::uint16_t modifier : held) records.push_back(key_record(modifier, false));
  records.push_back(key_record(vk, false));
  records.push_back(key_record(vk, true));
  for (auto modifier = held.rbegin(); modifier != held.rend(); ++modifier) records.push_back(key_record(*modifier, true));
  return records;
}

ToolResult send_key(platform::Input& input, const nlohmann::json& args, KeyAction action) {
  const Stopwatch stopwatch;
  const auto vk = resolve_virtual_key(args);
  if (!vk) return ToolResult::failed(std::string(kInvalidArgument), stopwatch.elapsed_ms());
  const auto records = key_records(*vk, action, read_modifiers(args));
  if (auto sent = send_keys(input, records); !sent) {
    return ToolResult::failed(send_input_failed(sent.error()), stopwatch.elapsed_ms());
  }
  nlohmann::json data = nlohmann::json::object();
  // Names the action that was sent; the resulting key state is not read back.
  data["status"] = action == KeyAction::Tap ? "tapped" : action == KeyAction::Down ? "down" : "up";
  return ToolResult::succeeded(std::move(data), stopwatch.elapsed_ms());
}

KeyTool::KeyTool(KeyAction action, std::shared_ptr<platform::Input> input)
    : action_(action), input_(std::move(input)) {}

std::string_view KeyTool::name() const {
  switch (action_) {
    case KeyAction::Down: return "key_down";
    case KeyAction::Up: return "key_up";
    case KeyAction::Tap: break;
  }
  return "key_tap";
}

ToolDefinition KeyTool::definition() const {
  // The tool names are repeated here as literals and must stay equal to what name() returns.
  switch (action_) {
    case KeyAction::Down:
      return {"key_down", "Press and hold a single key.",
              object_schema(key_properties("Key code (e.g. ShiftLeft, KeyA, vk_a0)", "Key label (e.g. Shift, Enter, A)"))};
    case KeyAction::Up:
      return {"key_up", "Release a previously held key.",
              object_schema(key_properties("Key code (e.g. ShiftLeft, KeyA, vk_a0)", "Key label (e.g. Shift, Enter, A)"))};
    case KeyAction::Tap: break;
  }
  nlohmann::json properties = key_properties("Key code (e.g. KeyA, Digit1, vk_1b)", "Key label (e.g. Enter, Escape, A)");
  nlohmann::json modifiers = nlohmann::json::object();
  for (const char* name : {"alt", "ctrl", "meta", "shift"}) modifiers[name] = argument_schema("boolean");
  properties["modifiers"] = object_schema(std::move(modifiers));
  return {"key_tap", "Tap a single key with optional modifiers.", object_schema(std::move(properties))};
}

ToolResult KeyTool::execute(const ToolContext&, nlohmann::json args) const {
  return send_key(*input_, args, action_);
}

}  // namespace velto::tools
