// The snapshot the capture overlay takes when it opens: which opening a wait answers, and that a
// wait ends.
#include "main/capture_snapshot.h"

#include <gtest/gtest.h>

#include <future>

#include "main/call.h"
#include "support/manual_timers.h"

namespace velto::main {
namespace {

TEST(CaptureSnapshotTest, AWaitAnswersTheLatestOpeningsSnapshotOnly) {
  velto::testing::ManualTimers timers;
  CaptureSnapshot snapshot(timers);
  EXPECT_EQ(snapshot.wait(), std::nullopt) << "no opening yet";
  const auto first = snapshot.open();
  const auto second = snapshot.open();
  snapshot.settle(first, "/tmp/first.png");
  snapshot.settle(second, "/tmp/second.png");
  EXPECT_EQ(snapshot.wait(), "/tmp/second.png") << "the snapshot of a reopened picker is not the earlier one";
  snapshot.settle(second, std::nullopt);
  EXPECT_EQ(snapshot.wait(), std::nullopt) << "a failed capture";
  EXPECT_EQ(timers.scheduled(), 0u) << "a settled snapshot is answered without waiting";
}

// A job runtime that shuts down drops its timers unrun; a wait on one must still end.
TEST(CaptureSnapshotTest, AWaitEndsWhenItsTimerIsDroppedUnrun) {
  auto timers = std::make_unique<velto::testing::ManualTimers>();
  CaptureSnapshot snapshot(*timers);
  snapshot.open();
  auto waited = std::async(std::launch::async, [&] { return snapshot.wait(); });
  ASSERT_TRUE(timers->wait_scheduled(1));
  timers.reset();
  ASSERT_EQ(waited.wait_for(testing::kNoHang), std::future_status::ready);
  EXPECT_EQ(waited.get(), std::nullopt);
}

}  // namespace
}  // namespace velto::main
