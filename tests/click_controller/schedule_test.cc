// The delay before each click and the saturating conversions of the settings' millisecond counts.
#include "click_controller/schedule.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace velto::click_controller {
namespace {

constexpr auto kLargest = std::numeric_limits<std::uint64_t>::max();

// The offsets run from -15 to 15 around a base of 20, and results under 20 are raised to it, which
// leaves the values 20 to 35. The fixed seed repeats the same draws on each run.
TEST(ScheduleTest, JitteredDelaysStayWithinTheFloorAndBasePlusJitter) {
  std::mt19937_64 random(7);
  std::map<std::uint64_t, int> seen;
  // With 20000 draws each offset comes up about 645 times, so a value missing from the map points
  // to the range and not to chance.
  for (int i = 0; i < 20000; ++i) ++seen[next_click_delay(config::JitterInterval{20, 15}, random)];
  EXPECT_EQ(seen.begin()->first, 20u);
  EXPECT_EQ(seen.rbegin()->first, 35u);
  EXPECT_EQ(seen.size(), 16u) << "every whole value from 20 to 35 occurs";
  // Every offset at or below zero lands on the floor: 16 of the 31 equally likely offsets.
  EXPECT_NEAR(seen[20] / 20000.0, 16.0 / 31.0, 0.02);
}

TEST(ScheduleTest, DelaysOfEachStrategy) {
  std::mt19937_64 random(1);
  struct Case {
    config::ClickStrategy strategy;
    std::uint64_t expected;
    const char* covers;
  } cases[] = {
      {config::FixedInterval{100}, 100, "a fixed interval is itself"},
      {config::FixedInterval{5}, 20, "nothing below the minimum interval"},
      {config::JitterInterval{250, 0}, 250, "no jitter: the base"},
      {config::JitterInterval{kLargest, 0}, kLargest, "the largest base as it is"},
  };
  for (const auto& c : cases) EXPECT_EQ(next_click_delay(c.strategy, random), c.expected) << c.covers;
}

// With a base five below the 64-bit maximum, an offset above 5 would pass the top; with a base of
// 20, an offset below -20 would pass zero. Both must be clamped before they can wrap.
TEST(ScheduleTest, ExtremeJitterNeitherOverflowsNorWraps) {
  std::mt19937_64 random(3);
  for (int i = 0; i < 1000; ++i) {
    const auto near_top = next_click_delay(config::JitterInterval{kLargest - 5, kLargest}, random);
    EXPECT_GE(near_top, 20u);
    const auto small_base = next_click_delay(config::JitterInterval{20, kLargest}, random);
    EXPECT_GE(small_base, 20u) << "a hugely negative offset gives the floor, not a wrapped value";
    // The offset is bounded by 2^62 even when the jitter asks for the whole 64-bit range.
    EXPECT_LE(small_base, 20u + (std::uint64_t{1} << 62));
  }
}

TEST(ScheduleTest, MillisecondCountsSaturateInsteadOfOverflowing) {
  EXPECT_EQ(saturating_ms(250), std::chrono::milliseconds(250));
  // The ceiling is checked only from below, at more than fifty years. Half of the largest count
  // reaches it too, so both inputs give the same duration.
  const auto longest = saturating_ms(kLargest);
  EXPECT_GT(longest, std::chrono::hours(24 * 365 * 50));
  EXPECT_EQ(saturating_ms(kLargest / 2), longest);
  const auto now = Clock::now();
  EXPECT_GT(saturating_add(now, longest), now) << "a deadline from the largest count still lies ahead";
  // One second of room is far less than the duration added, so the sum stops at the clock's last
  // time point.
  EXPECT_EQ(saturating_add(Clock::time_point::max() - std::chrono::seconds(1), longest), Clock::time_point::max());
}

// Fractions are cut off, not rounded: 2999.999 ms counts as 2999. A negative time becomes 0, since
// the result is unsigned and would otherwise wrap to a huge count.
TEST(ScheduleTest, WholeMillisecondsOfAnElapsedTime) {
  EXPECT_EQ(whole_ms(std::chrono::microseconds(2'999'999)), 2999u);
  EXPECT_EQ(whole_ms(std::chrono::seconds(3)), 3000u);
  EXPECT_EQ(whole_ms(-std::chrono::milliseconds(4)), 0u);
}

}  // namespace
}  // namespace velto::click_controller
