// The input lock: while one thread holds it for a sequence, another thread's input waits, and the
// holder's own input passes.
#include "platform/input_lock.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/input.h"
#include "support/eventually.h"

namespace velto::platform {
namespace {

// Whether the thread `tid` of this process sleeps in a futex wait, where a thread that waits for
// a mutex ends up: the kernel shows the system call a blocked thread is in.
bool waits_in_futex(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return (file >> number) && number == SYS_futex;
}

TEST(InputLockTest, AnotherThreadsInputWaitsForTheHoldersSequence) {
  auto input = default_input();
  std::atomic<pid_t> other_tid = 0;
  std::atomic<bool> other_moved = false;
  std::promise<void> holding;
  auto held = holding.get_future().share();
  std::jthread other([&] {
    held.wait();
    other_tid = gettid();
    EXPECT_TRUE(input->set_cursor_pos({20, 20}));
    other_moved = true;
  });
  {
    auto hold = hold_input();
    ASSERT_TRUE(input->set_cursor_pos({10, 10})) << "the holder's own input passes";
    holding.set_value();
    // Wait until the other thread is blocked on the lock (or, were the lock broken, has moved).
    ASSERT_TRUE(velto::testing::eventually([&] { return other_moved || (other_tid != 0 && waits_in_futex(other_tid)); }));
    EXPECT_FALSE(other_moved) << "the other thread's move went through inside the sequence";
    EXPECT_EQ(input->cursor_pos(), (Point{10, 10})) << "nothing moved the cursor inside the sequence";
  }
  other.join();
  EXPECT_TRUE(other_moved);
  EXPECT_EQ(input->cursor_pos(), (Point{20, 20}));
}

}  // namespace
}  // namespace velto::platform
