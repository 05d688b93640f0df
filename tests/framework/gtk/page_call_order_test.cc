// The order in which the pages' messages are read: the short ones at once, a long one on another
// thread with every message behind it waiting until it has been read, whichever page sent them.
#include "framework/gtk/page_call_order.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace velto::framework::gtk {
namespace {

constexpr std::size_t kShort = 100;
constexpr std::size_t kLong = kReadElsewhereBytes;

// Work handed elsewhere and back waits in two queues that the test runs when it chooses: the worker
// and the receiving thread's loop.
struct Threads {
  std::deque<PageCallOrder::Work> elsewhere, back;
  bool refuse = false;
  std::vector<std::string> read;  // the messages in the order they were read
  PageCallOrder order{[this](PageCallOrder::Work work) {
                        if (refuse) return false;
                        elsewhere.push_back(std::move(work));
                        return true;
                      },
                      [this](PageCallOrder::Work work) { back.push_back(std::move(work)); }};

  void add(std::string name, std::size_t bytes) {
    order.add(bytes, [this, name] { read.push_back(name); });
  }
  static bool run_one(std::deque<PageCallOrder::Work>& queue) {
    if (queue.empty()) return false;
    auto work = std::move(queue.front());
    queue.pop_front();
    work();
    return true;
  }
};

TEST(PageCallOrderTest, ReadsShortMessagesAtOnceInTheirOrder) {
  Threads threads;
  threads.add("a", kShort);
  threads.add("b", kLong - 1);
  threads.add("c", 0);
  EXPECT_EQ(threads.read, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(threads.elsewhere.empty());
}

TEST(PageCallOrderTest, MessagesBehindALongOneWaitUntilItHasBeenRead) {
  Threads threads;
  threads.add("before", kShort);
  threads.add("start", kLong);
  threads.add("stop", kShort);
  threads.add("second long", kLong * 10);
  threads.add("config", kShort);
  // The long one is not read on the receiving thread, and nothing behind it overtakes it.
  EXPECT_EQ(threads.read, (std::vector<std::string>{"before"}));
  ASSERT_EQ(threads.elsewhere.size(), 1u);
  ASSERT_TRUE(Threads::run_one(threads.elsewhere));
  EXPECT_EQ(threads.read, (std::vector<std::string>{"before", "start"}));
  // Read, but not handed back yet: the messages behind still wait.
  threads.add("late", kShort);
  EXPECT_EQ(threads.read.size(), 2u);
  ASSERT_TRUE(Threads::run_one(threads.back));
  // Back on the receiving thread: the stop is read, then the second long one goes elsewhere in turn.
  EXPECT_EQ(threads.read, (std::vector<std::string>{"before", "start", "stop"}));
  ASSERT_EQ(threads.elsewhere.size(), 1u);
  ASSERT_TRUE(Threads::run_one(threads.elsewhere));
  ASSERT_TRUE(Threads::run_one(threads.back));
  EXPECT_EQ(threads.read, (std::vector<std::string>{"before", "start", "stop", "second long", "config", "late"}));
  EXPECT_TRUE(threads.elsewhere.empty());
  EXPECT_TRUE(threads.back.empty());
}

TEST(PageCallOrderTest, ALongMessageNoOtherThreadTakesIsReadAtOnce) {
  Threads threads;
  threads.refuse = true;
  threads.add("start", kLong);
  threads.add("stop", kShort);
  EXPECT_EQ(threads.read, (std::vector<std::string>{"start", "stop"}));
  EXPECT_TRUE(threads.back.empty());
}

TEST(PageCallOrderTest, AMessageThatArrivesWhileAnotherIsReadGoesAfterThoseBeforeIt) {
  // A read that runs a nested main loop receives the next message before it returns.
  Threads threads;
  threads.add("start", kLong);
  threads.add("first", kShort);
  threads.order.add(kShort, [&] {
    threads.read.push_back("second");
    threads.add("nested", kShort);
  });
  threads.add("third", kShort);
  ASSERT_TRUE(Threads::run_one(threads.elsewhere));
  ASSERT_TRUE(Threads::run_one(threads.back));
  EXPECT_EQ(threads.read, (std::vector<std::string>{"start", "first", "second", "third", "nested"}));
}

}  // namespace
}  // namespace velto::framework::gtk
