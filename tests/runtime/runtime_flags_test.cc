#include "runtime/runtime_flags.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace velto::runtime
