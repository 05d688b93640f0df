// Whole milliseconds of a call: truncated, never rounded, and a stopwatch that really measures.
#include "tools/latency.h"

#include <gtest/gtest.h>

#include <thread>

namespace velto::tools {
namespace {

using namespace std::chrono_literals;

TEST(LatencyTest, TruncatesToWholeMilliseconds) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    std::uint64_t ms;
  };
  const Case cases[] = {
      {0ns, 0},
      {999'999ns, 0},
      {1'999'900ns, 1},  // 1.9999 ms
      {2ms, 2},
      {1s + 999'999'999ns, 1999},
      {3600s + 5ms + 700us, 3'600'005},
      {-5ms, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(whole_milliseconds(c.elapsed), c.ms) << c.elapsed.count() << " ns";
  }
}

TEST(LatencyTest, StopwatchCountsFromItsConstruction) {
  const Stopwatch stopwatch;
  std::this_thread::sleep_for(25ms);  // the time it must count; a longer pause only counts more
  EXPECT_GE(stopwatch.elapsed_ms(), 25u);
}

}  // namespace
}  // namespace velto::tools
