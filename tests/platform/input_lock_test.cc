// The input lock: while one thread holds it for a sequence, another thread's input waits, and the
// holder's own input passes.
#include "platform/input_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/input.h"

namespace velto::platform {
namespace {

using namespace std::chrono_literals;

TEST(InputLockTest, AnotherThreadsInputWaitsForTheHoldersSequence) {
  auto input = default_input();
  std::atomic<bool> released = false;
  std::promise<void> holding;
  std::jthread holder([&] {
    auto hold = hold_input();
    EXPECT_TRUE(input->set_cursor_pos({10, 10})) << "the holder's own input passes";
    holding.set_value();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(input->cursor_pos(), (Point{10, 10})) << "nothing moved the cursor inside the sequence";
    released = true;
  });
  holding.get_future().wait();
  ASSERT_TRUE(input->set_cursor_pos({20, 20}));
  EXPECT_TRUE(released) << "the other thread's move went through before the sequence ended";
  EXPECT_EQ(input->cursor_pos(), (Point{20, 20}));
}

}  // namespace
}  // namespace velto::platform
