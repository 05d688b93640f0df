// The run's pauses: a sleep in slices of at most 50 ms that ends early on a stop request, and the
// "tool.result" payloads that the decision's fixed wait writes, shaped like the wait tool's.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "runtime/run_environment.h"

namespace velto::runtime {

inline constexpr std::uint64_t kWaitSliceMs = 50;

// Sleeps `ms` through env.sleep in slices of at most 50 ms, reading the stop flag before each
// slice and once at the end. True when a stop was requested (at once when it already was).
bool interruptible_sleep(const RunEnvironment& env, std::uint64_t ms);

// {latency_ms: ms, ms, success: true, tool: "wait"}
nlohmann::json wait_result(std::uint32_t ms);
// {error_code: "CANCELLED", latency_ms: 0, ms, success: false, tool: "wait"}
nlohmann::json wait_cancelled_result(std::uint32_t ms);

}  // namespace velto::runtime
