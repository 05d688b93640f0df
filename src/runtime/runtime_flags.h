// The two process-wide flags of the find-and-click runtime: the stop request that the stop command
// sets and every step of a run watches, and the "a run is active" flag that recording and updates
// read to refuse while a run clicks.
#pragma once

#include <atomic>
#include <chrono>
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

// When a start or a stop arrived: the page's calls are stamped as the dispatcher receives them, in
// the order the page sent them, while their bodies run as jobs in either order. A stop from inside
// the program (the panic) arrives when it is taken.
using Arrival = std::chrono::steady_clock::time_point;

// Sets the stop request in order with the input a run sends: input already on its way is finished
// first (a press never goes out without its release), and once this returns no input of the run
// goes out. Waits at most for one click. A stop that arrived before the active run's start is the
// last run's and changes nothing (false); any other sets the request (true). `note` (the stop's log
// line) runs in the same step, so the log orders it with a start's line as the flag orders the two.
bool take_stop(Arrival arrived, const std::function<void()>& note = {});
inline bool take_stop() { return take_stop(std::chrono::steady_clock::now()); }

// Claims the runtime for the run of a start that arrived at `arrived`, as one step ordered with
// take_stop(): the stop request is cleared unless a stop arrived at or after the start, which
// belongs to the new run and stays until the run sees it, whatever order the two bodies ran in.
// False, changing nothing, while a run is active.
bool claim_run(Arrival arrived);

// Runs `send` unless a stop was requested, holding back take_stop() while it runs: the last look at
// the stop request and the input itself are one step. False, without running `send`, when the stop
// came first.
bool send_unless_stopped(const std::function<void()>& send);

// The refusal of a start while a run is active; the other busy checks use the same text.
inline constexpr std::string_view kRuntimeRunning = "runtime_running";

}  // namespace velto::runtime
