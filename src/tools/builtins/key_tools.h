// The key tools `key_down`, `key_up` and `key_tap`: one key by virtual-key code, key code or label,
// pressed, released, or tapped inside optional held modifiers. One body, send_key, serves all three.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/input.h"
#include "tools/key_identity.h"
#include "tools/tool.h"

namespace velto::tools {

enum class KeyAction : std::uint8_t { Tap, Down, Up };

struct KeyModifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool meta = false;
};

// The modifier members that hold exactly true.
KeyModifiers read_modifiers(const nlohmann::json& args);

// The records of one action: a press, a release, or for a tap the modifier presses (ctrl, alt,
// shift, meta), the key's press and release, and the modifier releases in reverse.
std::vector<platform::InputRecord> key_records(std::uint16_t vk, KeyAction action, const KeyModifiers& modifiers);

// {"status": "tapped" | "down" | "up"}; "INVALID_ARGUMENT" when no key resolves (nothing sent);
// "SEND_INPUT_FAILED_<error>" when SendInput inserts fewer records, after releasing what the
// inserted part left pressed.
ToolResult send_key(platform::Input& input, const nlohmann::json& args, KeyAction action);

// The body of the three key tools; each differs only by its action.
class KeyTool : public Tool {
 public:
  std::string_view name() const override;
  ToolDefinition definition() const override;
  // Ignores the context.
  ToolResult execute(const ToolContext& context, nlohmann::json args) const override;

 protected:
  KeyTool(KeyAction action, std::shared_ptr<platform::Input> input);

 private:
  KeyAction action_;
  std::shared_ptr<platform::Input> input_;
};

// "key_down": presses the key and leaves it down.
class KeyDownTool final : public KeyTool {
 public:
  explicit KeyDownTool(std::shared_ptr<platform::Input> input = platform::default_input())
      : KeyTool(KeyAction::Down, std::move(input)) {}
};

// "key_up": releases the key.
class KeyUpTool final : public KeyTool {
 public:
  explicit KeyUpTool(std::shared_ptr<platform::Input> input = platform::default_input())
      : KeyTool(KeyAction::Up, std::move(input)) {}
};

// "key_tap": presses and releases the key inside the set modifiers.
class KeyTapTool final : public KeyTool {
 public:
  explicit KeyTapTool(std::shared_ptr<platform::Input> input = platform::default_input())
      : KeyTool(KeyAction::Tap, std::move(input)) {}
};

}  // namespace velto::tools
