/*
 * Sleeps through the environment's clock in short slices so that a stop request is noticed early,
 * and builds the two wait payloads.
 */
#include "runtime/waits.h"

#include <algorithm>

#include "runtime/runtime_flags.h"

namespace velto::runtime {

bool interruptible_sleep(const RunEnvironment& env, std::uint64_t ms) {
  using std::chrono::milliseconds;
  if (ms == 0) return stop_requested();
  const auto start = env.now();
  // A duration in milliseconds that no clock can overflow: the target is compared, never added.
  const auto target = milliseconds(static_cast<milliseconds::rep>(
      std::min<std::uint64_t>(ms, static_cast<std::uint64_t>(milliseconds::max().count()))));
  for (;;) {
    // Elapsed time is read afresh from the start, so oversleeping one slice shortens the rest
    // instead of adding up. With exact sleeps, 120 ms runs as 50, 50 and 20.
    const auto elapsed = std::chrono::duration_cast<milliseconds>(env.now() - start);
    if (elapsed >= target) break;
    if (stop_requested()) return true;
    const auto remaining = target - elapsed;
    env.sleep(std::min(remaining, milliseconds(kWaitSliceMs)));
  }
  return stop_requested();
}

nlohmann::json wait_result(std::uint32_t ms) {
  return {{"latency_ms", ms}, {"ms", ms}, {"success", true}, {"tool", "wait"}};
}

// ms still reports the requested length, while latency_ms is 0 however long the wait lasted.
nlohmann::json wait_cancelled_result(std::uint32_t ms) {
  return {{"error_code", "CANCELLED"}, {"latency_ms", 0}, {"ms", ms}, {"success", false}, {"tool", "wait"}};
}

}  // namespace velto::runtime
