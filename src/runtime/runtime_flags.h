// The two process-wide flags of the find-and-click runtime: the stop request that the stop command
// sets and every step of a run watches, and the "a run is active" flag that recording and updates
// read to refuse while a run clicks.
#pragma once

#include <atomic>
#include <string_view>

namespace velto::runtime {

// RUNTIME_STOP_REQUESTED: set by stop_runtime_task, cleared when a new run is accepted.
std::atomic<bool>& stop_requested_flag();
// RUNTIME_ACTIVE: claimed when a run is accepted, cleared on every way out of the run.
std::atomic<bool>& runtime_active_flag();

inline bool stop_requested() { return stop_requested_flag().load(); }
inline bool runtime_active() { return runtime_active_flag().load(); }

// The refusal of a start while a run is active; the other busy checks use the same text.
inline constexpr std::string_view kRuntimeRunning = "runtime_running";

}  // namespace velto::runtime
