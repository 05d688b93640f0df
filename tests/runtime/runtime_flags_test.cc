#include "runtime/runtime_flags.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace velto::runtime {
namespace {

// A sender that keeps sending input, each piece taking a moment (as a press and its release do),
// and a stop taken while it is at it: the stop waits for the piece under way, and nothing is sent
// once it has returned.
TEST(RuntimeFlagsTest, ATakenStopIsNeverFollowedByInput) {
  for (int round = 0; round < 200; ++round) {
    stop_requested_flag().store(false);
    std::atomic<int> started{0}, finished{0};
    std::jthread sender([&] {
      while (send_unless_stopped([&] {
        started.fetch_add(1);
        for (int i = 0; i < 50; ++i) std::this_thread::yield();
        finished.fetch_add(1);
      })) {
      }
    });
    while (started.load() == 0) std::this_thread::yield();
    take_stop();
    const int sent_before_stop = started.load();
    EXPECT_EQ(finished.load(), sent_before_stop) << "input still under way when the stop returned";
    sender.join();
    EXPECT_EQ(started.load(), sent_before_stop) << "input sent after the stop was taken";
    EXPECT_TRUE(stop_requested());
  }
  stop_requested_flag().store(false);
}

// Which stop ends which run goes by when each call arrived, not by when its body ran: the four
// orders in which a start and a stop can arrive and run.
TEST(RuntimeFlagsTest, AStopEndsTheRunWhoseStartArrivedBeforeIt) {
  // Arrivals a few nanoseconds apart, from now: after every stop the tests before took, and passed
  // before any test after this one starts a run.
  using std::chrono::nanoseconds;
  const Arrival base = std::chrono::steady_clock::now();
  const Arrival start = base + nanoseconds(10);
  struct Case {
    const char* what;
    Arrival stop_arrival;
    bool stop_body_first, kept;
  } cases[] = {
      {"a stop behind the start whose body runs first", base + nanoseconds(20), true, true},
      {"a stop behind the start whose body runs after the claim", base + nanoseconds(20), false, true},
      {"a stop before the start whose body runs first", base + nanoseconds(5), true, false},
      {"a stop before the start whose body runs after the claim", base + nanoseconds(5), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stop_requested_flag().store(false);
    runtime_active_flag().store(false);
    bool noted = false;
    // Each case comes after the one before, so that the stops of the cases before are old.
    const auto shift = std::chrono::nanoseconds(100 * (&c - cases));
    if (c.stop_body_first) {
      EXPECT_TRUE(take_stop(c.stop_arrival + shift, [&] { noted = true; }));
    }
    ASSERT_TRUE(claim_run(start + shift));
    if (!c.stop_body_first) {
      EXPECT_EQ(take_stop(c.stop_arrival + shift, [&] { noted = true; }), c.kept);
    }
    EXPECT_TRUE(noted);
    EXPECT_EQ(stop_requested(), c.kept);
    EXPECT_TRUE(runtime_active());
  }
  // A start while a run is active changes nothing: the run's stop stays.
  const Arrival later = base + std::chrono::nanoseconds(1000);
  EXPECT_TRUE(take_stop(later));
  EXPECT_FALSE(claim_run(later + nanoseconds(1)));
  EXPECT_TRUE(stop_requested());
  // A start that arrives after every stop clears the request, and the next stop reaches its run.
  runtime_active_flag().store(false);
  ASSERT_TRUE(claim_run(later + nanoseconds(2)));
  EXPECT_FALSE(stop_requested());
  EXPECT_TRUE(take_stop(later + nanoseconds(3)));
  EXPECT_TRUE(stop_requested());
  stop_requested_flag().store(false);
  runtime_active_flag().store(false);
}

}  // namespace
}  // namespace velto::runtime
