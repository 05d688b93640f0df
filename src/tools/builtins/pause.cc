#include "tools/builtins/pause.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velto::tools {
namespace {

// Sleeps in pieces no longer than this, so that no deadline arithmetic overflows for the largest
// waits.
constexpr std::uint64_t kLongestPieceMs = 24ULL * 60 * 60 * 1000;

}  // namespace

bool pause_for(std::uint64_t ms, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  while (ms > 0) {
    const std::uint64_t piece = std::min(ms, kLongestPieceMs);
    const auto duration = std::chrono::milliseconds(static_cast<std::int64_t>(piece));
    if (!stop.stop_possible()) {
      std::this_thread::sleep_for(duration);
    } else {
      std::unique_lock lock(mutex);
      wake.wait_for(lock, stop, duration, [] { return false; });
      if (stop.stop_requested()) return false;
    }
    ms -= piece;
  }
  return !stop.stop_requested();
}

}  // namespace velto::tools
