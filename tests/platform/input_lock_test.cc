// The input lock: while one thread holds it for a sequence, another thread's input waits, and the
// holder's own input passes. The stop gate: once a run's stop is taken, its thread's input but
// releases stays in, whatever it decided on before.
#include "platform/input_lock.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/input.h"
#include "platform/virtual_keys.h"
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


InputRecord button(std::uint32_t flags) { return MouseInput{0, 0, 0, flags, 0, 0}; }
InputRecord key(std::uint16_t vk, bool up) { return KeyboardInput{vk, 0, up ? kKeyEventKeyUp : 0u, 0, 0}; }

TEST(InputStopTest, AStoppedRunsThreadLetsGoOfWhatIsDownAndSendsNothingElseWhileOtherThreadsGoOn) {
  auto input = default_input();
  ASSERT_TRUE(input->set_cursor_pos({5, 5}));
  std::atomic<bool> stopped = false;
  std::jthread run([&] {
    const InputStopScope scope([&] { return stopped.load(); });
    ASSERT_TRUE(input->set_cursor_pos({30, 30}));
    InputRecord down = button(kMouseEventLeftDown);
    ASSERT_EQ(input->send_input(std::span(&down, 1)), 1u);
    ASSERT_TRUE(velto::testing::eventually([&] { return input->key_state(vk::kLButton) == kKeyStateDown; }));

    take_input_stop([&] { stopped = true; });
    EXPECT_FALSE(input->set_cursor_pos({40, 40}));
    EXPECT_EQ(input->cursor_pos(), (Point{30, 30}));
    struct Refused {
      const char* what;
      std::vector<InputRecord> records;
    } refused[] = {
        {"a key press", {key('A', false)}},
        {"a press with a move", {MouseInput{5, 5, 0, kMouseEventMove | kMouseEventRightDown, 0, 0}}},
        {"a wheel notch", {MouseInput{0, 0, static_cast<std::uint32_t>(kWheelDelta), kMouseEventWheel, 0, 0}}},
        {"a whole click, press first", {button(kMouseEventRightDown), button(kMouseEventRightUp)}},
    };
    for (const auto& r : refused) {
      EXPECT_EQ(input->send_input(r.records), 0u) << r.what;
      EXPECT_EQ(input->last_error(), kErrorStopped) << r.what;
    }
    EXPECT_EQ(input->key_state(vk::kRButton), 0);
    EXPECT_EQ(input->key_state('A') & kKeyStateDown, 0);

    // What is down is let go of, so the stop leaves nothing held.
    InputRecord up = button(kMouseEventLeftUp);
    EXPECT_EQ(input->send_input(std::span(&up, 1)), 1u);
    EXPECT_TRUE(velto::testing::eventually([&] { return input->key_state(vk::kLButton) == 0; }));
    InputRecord key_up = key('A', true);
    EXPECT_EQ(input->send_input(std::span(&key_up, 1)), 1u);
  });
  run.join();
  EXPECT_TRUE(input->set_cursor_pos({50, 50})) << "a thread bound to no stop goes on";
  std::jthread other([&] {
    const InputStopScope scope([] { return false; });
    EXPECT_TRUE(input->set_cursor_pos({60, 60})) << "a thread bound to a stop not taken goes on";
  });
  other.join();
  EXPECT_EQ(input->cursor_pos(), (Point{60, 60}));
}

TEST(InputStopTest, AStopWaitsForTheRecordOnItsWayOutAndNoLaterOneFollows) {
  std::atomic<bool> stopped = false;
  std::atomic<bool> taken = false;
  std::promise<void> inside;
  std::promise<void> let_go;
  const auto let_go_future = let_go.get_future().share();
  std::atomic<bool> first_sent = false;
  std::atomic<bool> later_sent = true;
  std::jthread run([&] {
    const InputStopScope scope([&] { return stopped.load(); });
    first_sent = send_unless_input_stopped(false, [&] {
      inside.set_value();
      let_go_future.wait();
    });
    first_sent.notify_all();
    taken.wait(false);
    later_sent = send_unless_input_stopped(false, [] {});
  });
  inside.get_future().wait();
  std::atomic<pid_t> stopper_tid = 0;
  std::optional<std::jthread> stopper;
  // Whatever fails below, the record on its way out is let go of before the threads are joined.
  const std::unique_ptr<void, std::function<void(void*)>> letting_go(&let_go, [&](void*) {
    if (!first_sent) let_go.set_value();
  });
  stopper.emplace([&] {
    stopper_tid = gettid();
    take_input_stop([&] {
      stopped = true;
      taken = true;
      taken.notify_all();
    });
  });
  ASSERT_TRUE(velto::testing::eventually([&] { return taken || (stopper_tid != 0 && waits_in_futex(stopper_tid)); }));
  EXPECT_FALSE(taken) << "the stop was taken while a record was on its way out";
  let_go.set_value();
  first_sent.wait(false);
  stopper->join();
  run.join();
  EXPECT_TRUE(taken);
  EXPECT_FALSE(later_sent);
}

}  // namespace
}  // namespace velto::platform
