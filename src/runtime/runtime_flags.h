// The two process-wide flags of the find-and-click runtime: the stop request that the stop command
// sets and every step of a run watches, and the "a run is active" flag that recording and updates
// read to refuse while a run clicks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

namespace velto::runtime {

// RUNTIME_STOP_REQUESTED: set by stop_runtime_task, cleared when a new run is accepted (claim_run).
std::atomic<bool>& stop_requested_flag();
// RUNTIME_ACTIVE: claimed when a run is accepted, cleared on every way out of the run.
std::atomic<bool>& runtime_active_flag();

inline bool stop_requested() { return stop_requested_flag().load(); }
inline bool runtime_active() { return runtime_active_flag().load(); }

// Sets the stop request in order with the input a run sends: input already on its way is finished
// first (a press never goes out without its release), and once this returns no input of the run
// goes out. Waits at most for one click. `note` (the stop's log line) runs in the same step, so the
// log orders it with a start's line as the flag orders the two.
void take_stop(const std::function<void()>& note = {});

// How many stops have been taken so far, read in one step with `note` (the start's log line). A
// start reads it as it arrives and hands it to claim_run.
std::uint64_t stops_taken(const std::function<void()>& note = {});

// Claims the runtime for a new run and clears an earlier stop request, as one step ordered with
// take_stop(). Only stops taken before the start arrived (`stops_seen`, from stops_taken) are
// cleared: one taken after it belongs to the new run and stays until the run sees it, whatever the
// start still does before the run begins. False, changing nothing, while a run is active.
bool claim_run(std::uint64_t stops_seen);

// Runs `send` unless a stop was requested, holding back take_stop() while it runs: the last look at
// the stop request and the input itself are one step. False, without running `send`, when the stop
// came first.
bool send_unless_stopped(const std::function<void()>& send);

// The refusal of a start while a run is active; the other busy checks use the same text.
inline constexpr std::string_view kRuntimeRunning = "runtime_running";

}  // namespace velto::runtime
