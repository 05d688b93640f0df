#include "runtime/runtime_flags.h"

#include <gtest/gtest.h>

#include <atomic>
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

// A stop taken before a start arrived is the last run's and the claim clears it; one taken after
// the start arrived, even before its claim, is the new run's and stays.
TEST(RuntimeFlagsTest, TheClaimClearsOnlyTheStopsTakenBeforeTheStartArrived) {
  struct Case {
    const char* what;
    bool stop_before_arrival, stop_before_claim, kept;
  } cases[] = {
      {"no stop", false, false, false},
      {"a stop before the start", true, false, false},
      {"a stop between the start's arrival and its claim", false, true, true},
      {"stops on both sides", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stop_requested_flag().store(false);
    runtime_active_flag().store(false);
    if (c.stop_before_arrival) take_stop();
    bool noted = false;
    const std::uint64_t seen = stops_taken([&] { noted = true; });
    EXPECT_TRUE(noted);
    if (c.stop_before_claim) take_stop();
    ASSERT_TRUE(claim_run(seen));
    EXPECT_EQ(stop_requested(), c.kept);
    EXPECT_TRUE(runtime_active());
  }
  // A start while a run is active changes nothing: the run's stop stays.
  const std::uint64_t seen = stops_taken();
  stop_requested_flag().store(false);
  take_stop();
  EXPECT_FALSE(claim_run(seen + 1));
  EXPECT_TRUE(stop_requested());
  stop_requested_flag().store(false);
  runtime_active_flag().store(false);
}

}  // namespace
}  // namespace velto::runtime
