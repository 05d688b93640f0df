// Bringing a replay's windows to the front: the request's target before the first pass, and each
// event's window before its step unless it is still the one in front, with retries while it is not
// there yet and a stand-in of the same process when it will not come. The pass loop (replay.cc)
// calls these; the window focused last is remembered across passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "recording/recorded_event.h"
#include "recording/replay.h"
#include "recording/replay_step.h"
#include "recording/replay_target.h"
#include "tools/tool_result.h"

namespace velto::recording::replay::detail {

// The window the replay last brought to the front; kept across passes.
struct FocusMemory {
  std::optional<std::string> key;
  std::uint64_t hwnd = 0;
  std::uint32_t pid = 0;
  bool present = false;

  void remember(std::uint64_t window, std::uint32_t process) {
    hwnd = window;
    pid = process;
    present = true;
    key = "hwnd:" + std::to_string(window) + ":" + std::to_string(process);
  }
};

// Focuses the selected window, retrying a window that is not there yet or would not come to the
// front: up to 20 more calls, 100 ms apart, cut short by the stop flag.
tools::ToolResult focus_with_retry(const ReplayEnvironment& environment, const std::string& step_id,
                                   const nlohmann::json& selector);

// How an event's focus ended: stopped by the stop flag, failed with the error code, or neither (the
// window is in front, or nothing needed or could name one).
struct FocusStep {
  bool stopped = false;
  bool failed = false;
  std::optional<std::string> error_code;
};

// Brings the event's window to the front when it is not already there; when it cannot be focused,
// the request's target or the window focused last stands in for it if it belongs to the same
// process.
FocusStep focus_for_event(const DispatchContext& context, const RecordedEvent& event, const EventTarget& target,
                          std::size_t index);

// The log record of the focus on the request's target before the first pass.
void log_initial_focus(const std::string& session_id, std::uint64_t run_id, const Target& target,
                       const tools::ToolResult& result);

}  // namespace velto::recording::replay::detail
