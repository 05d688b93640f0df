// One find-and-click run from its task to its one "runtime.result": the start checks, the grace
// period, and the attempt loop of focus, capture, locate, selection, voting and decision, with a
// normal stage and an optional lower-threshold stage, or, with tracking on, the tracking loop.
// Runs synchronously on the caller's thread.
#pragma once

#include "framework/event_emitter.h"
#include "runtime/run_environment.h"
#include "runtime/run_outcome.h"
#include "runtime/runtime_task.h"

namespace velto::runtime {

inline constexpr std::string_view kLowerThresholdStage = "lower_threshold";
inline constexpr std::string_view kInternalError = "RUNTIME_INTERNAL_ERROR";

// The stage threshold: `threshold` in stage 0; in stage 1 the larger of threshold - 0.1 and
// min(threshold, floor), a NaN ignored on either side.
float effective_threshold(float threshold, float floor, std::uint32_t stage);

// The run. `app` may be null (no page records, no "click_fx"). RUNTIME_ACTIVE is set for its whole
// length and cleared on every way out; exactly one "runtime.result" is written, also when a step
// throws (then the run fails with kInternalError), followed by "click_fx_end" when the run sent a
// "click_fx". The stop flag is not cleared here: the command that accepts a run clears it, so that
// a stop during the start delay is never lost.
RunOutcome run_runtime_task(RuntimeTask task, framework::EventEmitter* app, const RunEnvironment& env);

}  // namespace velto::runtime
