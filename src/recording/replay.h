// The replay: plays a recording the pages send back through the builtin input tools, once per pass,
// for a fixed number of passes or in a loop until stopped. Each event is due at its recorded offset
// from the start of its pass, so the time the tool calls take does not pile up over a long replay.
// Every key a pass pressed is released, newest first, on every way out of the pass. This file holds
// the pass loop; the pieces it plays each event with sit beside it: the window's focus
// (replay_focus.h), where a recorded point lies now (replay_points.h) and the input tool calls
// (replay_input.h), with the step's context (replay_step.h, replay_target.h) and waits
// (replay_wait.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "platform/windows.h"
#include "recording/recorded_event.h"
#include "tools/tool_registry.h"

namespace velto::recording::replay {

inline constexpr std::string_view kLogTarget = "velto_app::recording::replay";
inline constexpr std::string_view kModeInvalid = "replay_mode_invalid";
// The longest single wait; a stop request is seen within one slice. It is also the shortest pass:
// a pass that took less waits out the rest of the slice before the next one starts.
inline constexpr std::uint64_t kWaitSliceMs = 50;

// "replay_mode_invalid" unless the mode is absent, "fixed" or "loop" (absent plays as "loop").
std::optional<std::string> mode_error(const RecordingReplayRequest& request);

// The pass count: replayCount (3 when absent) kept within 1..9999.
std::uint32_t replay_count(const RecordingReplayRequest& request);

// Where the replay's records go: the trace event name, warn (else info), the step id and payload.
using ReplayEmitter = std::function<void(std::string_view event, bool warn, const std::optional<std::string>& step_id,
                                         nlohmann::json payload)>;

// What one replay runs against: the tools, whose registry carries the replay's stop request (the
// replay reads it between its steps, and every tool call sees it), a clock (steady time), the
// records and the windows whose live place and size the points follow.
struct ReplayEnvironment {
  const tools::ToolRegistry& registry;
  std::function<std::chrono::steady_clock::time_point()> now;
  ReplayEmitter emit;
  platform::Windows& windows;
};

struct ReplayOutcome {
  std::string status;  // "completed", "aborted" or "failed"
  std::optional<std::string> stop_reason;
  std::optional<std::string> error_code;
  bool operator==(const ReplayOutcome&) const = default;
};

// Plays the request through and answers how it ended; sends "recording.replay_start" and the step
// records, not the result.
ReplayOutcome play(const ReplayEnvironment& environment, const RecordingReplayRequest& request, std::uint64_t run_id);

// The payload of "recording.replay_result".
nlohmann::json result_payload(const std::string& session_id, std::uint64_t run_id, const ReplayOutcome& outcome);

// The whole replay on the calling thread: makes its registry, plays, and sends the result record
// once (guarded by `result_emitted`), calling `played` just before it: a page that has heard the
// result may start the next replay at once. Never fails to its caller.
void replay_recording(framework::App& app, const tools::RegistryMaker& make_registry, RecordingReplayRequest request,
                      std::uint64_t run_id, std::stop_token stop, std::shared_ptr<std::atomic<bool>> result_emitted,
                      const std::function<void()>& played);

}  // namespace velto::recording::replay
