// One step of a replay: what it acts on (the context the focus, the input calls and the pass loop
// share) and how it is reported (the step record the pages get, the warnings the log keeps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "recording/recorded_event.h"
#include "recording/replay.h"
#include "recording/replay_target.h"

namespace velto::recording::replay::detail {

// The trace event of one step.
inline constexpr std::string_view kStepEvent = "recording.replay_step";

struct FocusMemory;

// What every step of one replay acts on: its environment, the request and its run number, the
// request's target window and the window focused last.
struct DispatchContext {
  const ReplayEnvironment& environment;
  const RecordingReplayRequest& request;
  std::uint64_t run_id;
  std::optional<Target> target;
  FocusMemory& memory;
};

// The payload of the event's step record.
nlohmann::json step_payload(const DispatchContext& context, std::size_t index, const RecordedEvent& event,
                            const std::string& status, const std::optional<std::string>& error_code);

// The "focus failed" and "step failed" warnings of one event.
void log_event_warning(const DispatchContext& context, std::string_view name, std::string_view message,
                       std::size_t index, const RecordedEvent& event, const std::optional<std::string>& error_code);

}  // namespace velto::recording::replay::detail
