/*
 * Supplies the arithmetic of a click schedule, with results held at a limit instead of wrapping
 * round. A delay is chosen in milliseconds by next_click_delay, turned into clock ticks by
 * saturating_ms and added to the previous deadline by saturating_add; whole_ms turns a measured
 * span back into milliseconds. The random generator is the caller's, and it advances only when a
 * jitter is drawn.
 */
#include "click_controller/schedule.h"

#include <algorithm>
#include <limits>
#include <variant>

namespace velto::click_controller {
namespace {

// Small enough that both the spread and its negative fit in a signed 64-bit integer.
constexpr std::uint64_t kLargestJitter = std::uint64_t{1} << 62;

// Keeps every deadline far enough from the clock's end that waiting on it stays well defined.
constexpr auto kLongestDelay = std::chrono::duration_cast<Clock::duration>(std::chrono::hours(24 * 365 * 100));

}  // namespace

std::uint64_t next_click_delay(const config::ClickStrategy& strategy, std::mt19937_64& random) {
  if (const auto* fixed = std::get_if<config::FixedInterval>(&strategy)) {
    return std::max(fixed->interval_ms, config::MIN_INTERVAL_MS);
  }
  const auto& jitter = std::get<config::JitterInterval>(strategy);
  if (jitter.jitter_ms == 0) return std::max(jitter.base_ms, config::MIN_INTERVAL_MS);
  const auto spread = static_cast<std::int64_t>(std::min(jitter.jitter_ms, kLargestJitter));
  const std::int64_t offset = std::uniform_int_distribution<std::int64_t>(-spread, spread)(random);
  // base (up to 2^64 - 1) plus an offset of up to +-2^62 needs more than 64 bits.
  const __int128 sum = static_cast<__int128>(jitter.base_ms) + offset;
  // With base 100 and jitter 30 the sum lies from 70 to 130; one below the minimum interval is
  // raised to it.
  if (sum < static_cast<__int128>(config::MIN_INTERVAL_MS)) return config::MIN_INTERVAL_MS;
  if (sum > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(sum);
}

Clock::duration saturating_ms(std::uint64_t ms) {
  using Millis = std::chrono::duration<std::uint64_t, std::milli>;
  const auto longest_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(kLongestDelay).count());
  // Checked before converting, because multiplying a huge count into finer ticks could overflow.
  if (ms >= longest_ms) return kLongestDelay;
  return std::chrono::duration_cast<Clock::duration>(Millis(ms));
}

Clock::time_point saturating_add(Clock::time_point from, Clock::duration delay) {
  // Compares by subtraction, since the sum itself could overflow.
  if (delay > Clock::duration::zero() && from > Clock::time_point::max() - delay) return Clock::time_point::max();
  return from + delay;
}

std::uint64_t whole_ms(Clock::duration elapsed) {
  if (elapsed < Clock::duration::zero()) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // Fractions are dropped: 1.0029 s gives 1000 + 2 = 1002.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return static_cast<std::uint64_t>(seconds.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

}  // namespace velto::click_controller
