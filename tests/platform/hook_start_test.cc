// The start of a hook on its own thread: the outcome it keeps, and what becomes of a hook that comes
// after its caller gave up. Starts are held at a gate the test opens, so nothing depends on timing.
#include "platform/hook_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace velto::platform {
namespace {

using namespace std::chrono_literals;

// Reports its stop through a promise, so a test can wait for it on whatever thread it happens.
class RecordedHook {
 public:
  explicit RecordedHook(std::shared_ptr<std::promise<void>> stopped) : stopped_(std::move(stopped)) {}
  void stop() {
    if (!done_) stopped_->set_value();
    done_ = true;
  }

 private:
  std::shared_ptr<std::promise<void>> stopped_;
  bool done_ = false;
};

using Start = HookStart<RecordedHook>;

struct GatedStart {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::shared_ptr<std::promise<void>> stopped = std::make_shared<std::promise<void>>();
  std::future<void> stop_seen = stopped->get_future();

  std::function<Start::Result()> start() {
    return [opened = opened, stopped = stopped]() -> Start::Result {
      opened.wait();
      return std::make_unique<RecordedHook>(stopped);
    };
  }
};

TEST(HookStartTest, KeepsTheOutcomeForEveryLaterLook) {
  struct Case {
    const char* what;
    std::function<Start::Result()> start;
    bool running;
    std::string failure;
  } cases[] = {
      {"a hook", [] { return std::make_unique<RecordedHook>(std::make_shared<std::promise<void>>()); }, true, ""},
      {"a start that failed", []() -> Start::Result { return std::unexpected("no display"); }, false, "no display"},
      {"no hook at all", []() -> Start::Result { return nullptr; }, false, "hook did not start"},
  };
  for (auto& c : cases) {
    Start start(c.start, "hook did not start");
    ASSERT_TRUE(start.wait_for(10s)) << c.what;
    for (int look = 0; look < 2; ++look) {
      EXPECT_EQ(start.running(), c.running) << c.what;
      EXPECT_EQ(start.failure(), c.failure) << c.what;
    }
  }
}

TEST(HookStartTest, AStartStillRunningIsNotAnOutcome) {
  GatedStart gated;
  Start start(gated.start(), "none");
  EXPECT_FALSE(start.wait_for(0ms));
  EXPECT_FALSE(start.running());
  EXPECT_EQ(start.take(), nullptr);
  gated.gate.set_value();
  ASSERT_TRUE(start.wait_for(10s));
  auto hook = start.take();
  ASSERT_NE(hook, nullptr);
  EXPECT_FALSE(start.running()) << "the hook is the caller's now";
  EXPECT_EQ(start.take(), nullptr);
  hook->stop();
}

TEST(HookStartTest, TheOwnerStopsTheHookItDidNotTake) {
  GatedStart gated;
  {
    Start start(gated.start(), "none");
    gated.gate.set_value();
    ASSERT_TRUE(start.wait_for(10s));
  }
  EXPECT_EQ(gated.stop_seen.wait_for(0s), std::future_status::ready);
}

TEST(HookStartTest, AHookThatComesAfterTheOwnerGaveUpIsStoppedWhereItStarted) {
  for (const bool let_go : {false, true}) {
    GatedStart gated;
    {
      auto start = std::make_unique<Start>(gated.start(), "none");
      EXPECT_FALSE(start->wait_for(0ms));
      if (let_go) {
        start->let_go();
        start.reset();  // returns at once: the starting thread is on its own
        gated.gate.set_value();
      } else {
        gated.gate.set_value();
        start.reset();  // waits for the start and stops what it brought
      }
    }
    EXPECT_EQ(gated.stop_seen.wait_for(10s), std::future_status::ready) << (let_go ? "let go" : "destroyed");
  }
}

}  // namespace
}  // namespace velto::platform
