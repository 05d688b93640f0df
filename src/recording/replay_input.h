// The input tool calls of a replay: each recorded key, text, move, press and release becomes a call
// of a builtin input tool in the event's window, wrapped in the modifiers held at that moment; a
// press with the moves after it waits for its release and becomes a click or a drag. Keys a pass
// pressed are remembered so that HeldKeyRelease lets go of them however the pass ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "recording/recorded_event.h"
#include "recording/replay_step.h"
#include "recording/replay_target.h"
#include "tools/tool_registry.h"

namespace velto::recording::replay {

inline constexpr std::string_view kMissingCoords = "missing_coords";

// A key the replay pressed with key_down and has not released: the event's key and code texts, and
// in vk_code the key that the tool resolved and pressed.
struct HeldKey {
  std::optional<std::string> key;
  std::optional<std::string> code;
  std::optional<std::uint32_t> vk_code;
};
// The key tools' arguments of a key event: {"key", "code", "vk_code"} as the event gives them, each
// null when absent.
nlohmann::json key_event_args(const RecordedEvent& event);
// Whether the event names the key that was pressed for `held`, by the key tools' own resolution.
bool held_key_matches(const HeldKey& held, const RecordedEvent& event);
// {"key", "code", "vk_code"}, each null when absent; vk_code alone decides what key_up releases.
nlohmann::json key_tool_args(const HeldKey& held);

namespace detail {

// A mouse press waiting for its release, with the moves recorded in between.
struct PendingPress {
  RecordedEvent press;
  std::optional<WindowGuardSpec> selector;
  std::optional<EventWindowInfo> window;
  std::vector<RecordedEvent> moves;
};

// What one pass has pressed so far.
struct PassState {
  RecordedModifiers modifiers;
  std::vector<HeldKey> held;
  std::optional<PendingPress> pending;
};

struct StepOutcome {
  std::string status;
  std::optional<std::string> error_code;
  bool stopped = false;
  bool reported = false;  // the dispatch sent the step record itself
};

// Plays one event through the input tools: "executed" or "failed" by the tool's answer, "buffered"
// for a press (and the moves after it) that waits for its release, "skipped" for an event that
// gives nothing to play; stopped when the stop flag was seen.
StepOutcome dispatch_event(const DispatchContext& context, PassState& state, const RecordedEvent& event,
                           const EventTarget& target, std::size_t index, const std::string& step_id);

// Releases, newest first, every key the pass pressed and did not release, however the pass ends.
class HeldKeyRelease {
 public:
  HeldKeyRelease(const tools::ToolRegistry& registry, PassState& state) : registry_(registry), state_(state) {}
  HeldKeyRelease(const HeldKeyRelease&) = delete;
  HeldKeyRelease& operator=(const HeldKeyRelease&) = delete;
  ~HeldKeyRelease();

 private:
  const tools::ToolRegistry& registry_;
  PassState& state_;
};

}  // namespace detail
}  // namespace velto::recording::replay
