/*
 * Measures elapsed time on the steady clock and cuts it down to whole milliseconds.
 */
#include "tools/latency.h"

namespace velto::tools {

std::uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed) {
  // Returning here keeps a negative count from wrapping in the unsigned casts below.
  if (elapsed.count() <= 0) {
    return 0;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto sub_second = elapsed - seconds;
  return static_cast<std::uint64_t>(seconds.count()) * 1000 + static_cast<std::uint64_t>(sub_second.count()) / 1'000'000;
}

std::uint64_t Stopwatch::elapsed_ms() const {
  return whole_milliseconds(std::chrono::steady_clock::now() - start_);
}

}  // namespace velto::tools
