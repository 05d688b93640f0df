// The loop's wait for a deadline: it never ends early, and a stop ends it however far off the
// deadline is.
#include "click_controller/click_loop.h"

#include <gtest/gtest.h>

#include <thread>

namespace velto::click_controller {
namespace {

using namespace std::chrono_literals;

TEST(ClickLoopWaitTest, AnswersFromTheFlagsWhenTheDeadlineHasPassed) {
  struct Case {
    bool stop;
    bool woken;
    bool reached;
    const char* covers;
  } cases[] = {
      {false, false, true, "nothing asked: the deadline counts"},
      {true, true, false, "a stop, as the controller makes it (flag, then wake)"},
      {true, false, false, "the flag read before waiting"},
      {false, true, false, "a wake alone (the sender gone)"},
  };
  for (const auto& c : cases) {
    // Fresh signals for each case, so a flag or wake left by one row cannot decide the next.
    RunSignals signals;
    if (c.stop) signals.stop.store(true);
    if (c.woken) signals.wake();
    // The deadline is already 1 ms past, so only the flags can turn the answer to false.
    EXPECT_EQ(wait_for_stop_or_deadline(signals, Clock::now() - 1ms), c.reached) << c.covers;
  }
}

TEST(ClickLoopWaitTest, NeverReturnsBeforeItsDeadline) {
  RunSignals signals;
  auto deadline = Clock::now();
  for (int k = 0; k < 50; ++k) {
    // Steps from the previous deadline, not from now: after a wait that returns 2.5 ms late, the
    // next two deadlines have already passed and the third is 0.5 ms ahead.
    deadline += 1ms;
    ASSERT_TRUE(wait_for_stop_or_deadline(signals, deadline));
    ASSERT_GE(Clock::now(), deadline) << "wait " << k;
  }
}

TEST(ClickLoopWaitTest, AStopFromAnotherThreadEndsAWaitForAFarDeadline) {
  RunSignals signals;
  // Declared after the signals, so it is joined before they are destroyed. The stop may land
  // before or during the wait; both must give false.
  std::jthread stopper([&] {
    signals.stop.store(true);
    signals.wake();
  });
  EXPECT_FALSE(wait_for_stop_or_deadline(signals, Clock::now() + 24h));
}

}  // namespace
}  // namespace velto::click_controller
