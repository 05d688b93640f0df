// How a run ended (`RunOutcome`) and its one "runtime.result" record, all the pages learn of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/multi_decision.h"
#include "runtime/run_state.h"

namespace velto::runtime {

struct RunOutcome {
  std::optional<RuntimeTaskError> error;
  StepList steps;
  // Entries dropped from the front of `steps` to keep a long tracking run's list bounded.
  std::uint64_t steps_dropped = 0;
  NextAction final_action;
  std::optional<ChosenCandidate> chosen;
  std::uint64_t latency_ms = 0;
  std::uint32_t attempts = 0;
  RunStatus status = RunStatus::Failed;
};

// What the record reports beside the outcome.
struct ResultReport {
  std::uint32_t fallback_stage = 0;
  std::uint32_t retry_count = 0;
  std::optional<std::string> last_error;
  std::optional<CandidateSummary> candidate;
};

// The "runtime.result" payload, keys in byte order.
nlohmann::json runtime_result_payload(const RunOutcome& outcome, const ResultReport& report);

// Writes "runtime.result" to the log and, with a handle, to the pages.
void emit_runtime_result(const Run& run, const RunOutcome& outcome, const ResultReport& report);

}  // namespace velto::runtime
