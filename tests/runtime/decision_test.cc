/*
 * Checks how a locate result is turned into a click, wait, retry or abort, and how the wait that
 * may follow is carried out. The rule is first tested as a plain function of its input, then
 * through a run, where it also leaves trace records and a step entry. The waits run against a
 * scripted world that notes each sleep and can raise a stop at a set time, so elapsed times are
 * exact. The stop flag is shared by the whole process, and the sleeping code looks at it between
 * slices.
 */
#include "runtime/decision.h"

#include <gtest/gtest.h>

#include <limits>

#include "runtime/waits.h"
#include "runtime_fixture.h"
#include "tools/trace_capture.h"

namespace velto::runtime {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedWorld;

// Every ordered comparison with NaN is false, so a bare "below the threshold" test would let it
// through to a click. The rows using it pin down a retry instead.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(DecisionRuleTest, TableOfInputs) {
  struct Row {
    const char* what;
    // The values are the retry count, the retry limit, whether something was located, the
    // threshold, the confidence and the click position. With a limit of 3, counts 0 to 2 leave
    // attempts and 3 leaves none.
    DecisionInput input;
    NextAction expected;
  } rows[] = {
      {"below the threshold with attempts left waits", {0, 3, true, 0.75f, 0.70f, 5, 6}, NextAction::wait(300)},
      {"equal to the threshold clicks", {0, 3, true, 0.75f, 0.75f, 5, 6}, NextAction::click(5, 6)},
      {"above the threshold clicks", {2, 3, true, 0.75f, 0.9f, -5, 6}, NextAction::click(-5, 6)},
      {"below the threshold with no attempt left gives up", {3, 3, true, 0.75f, 0.70f, 5, 6},
       NextAction::abort("locate_failed")},
      {"nothing found retries", {1, 3, false, 0.75f, 0.0f, 0, 0}, NextAction::retry()},
      {"a NaN confidence retries", {1, 3, true, 0.75f, kNaN, 5, 6}, NextAction::retry()},
      {"a NaN threshold never clicks", {0, 3, true, kNaN, 0.9f, 5, 6}, NextAction::retry()},
      {"nothing found and no attempt left aborts", {3, 3, false, 0.75f, 0.0f, 0, 0}, NextAction::abort("locate_failed")},
  };
  for (const auto& r : rows) EXPECT_EQ(next_action(r.input), r.expected) << r.what;
}

TEST(DecisionRuleTest, WritesItsTwoRecordsAndAStepEntry) {
  ScriptedWorld world;
  auto env = world.environment();
  auto task = world.task();
  runtime::Run run(task, env, nullptr);
  auto trace = testing::capture_trace([&] { decide_next_action(run, {1, 3, false, 0.8f, 0.0f, 0, 0}); });
  ASSERT_EQ(trace.records.size(), 2u);
  EXPECT_EQ(trace.records[0]["event"], "decision.invoke");
  // The text is compared exactly. The float 0.8f widened to double prints as 0.800000011920929,
  // and the confidence is null because nothing was located, even though 0.0f was passed in.
  EXPECT_EQ(trace.records[0]["payload"].dump(),
            R"({"confidence":null,"has_locate":false,"max_retry":3,"retry_count":1,"threshold":0.800000011920929})");
  EXPECT_EQ(trace.records[1]["event"], "decision.result");
  EXPECT_EQ(trace.records[1]["payload"].dump(), R"({"action":"RetryLocate","details":{}})");
  ASSERT_EQ(run.steps.size(), 1u);
  EXPECT_EQ(run.steps[0].step, "decide_next_action");
}

TEST(DecisionRuleTest, BackOffGrowsWithTheAttemptAndSaturates) {
  EXPECT_EQ(backoff_ms(150, 0), 150u);
  EXPECT_EQ(backoff_ms(150, 1), 300u);
  // The delay is the base times the attempt plus one: 150 * (2 + 1) = 450.
  EXPECT_EQ(backoff_ms(150, 2), 450u);
  EXPECT_EQ(backoff_ms(0, 5), 0u);
  // Half the maximum times 4 would wrap around to a small delay, so the result is held at the
  // largest value.
  EXPECT_EQ(backoff_ms(std::numeric_limits<std::uint64_t>::max() / 2, 3), std::numeric_limits<std::uint64_t>::max());
}

TEST(DecisionWaitTest, RunsThreeHundredMillisecondsInSlicesAndRecordsIt) {
  ScriptedWorld world;
  auto env = world.environment();
  auto task = world.task();
  testing::RecordingEmitter pages;
  runtime::Run run(task, env, &pages);
  WaitEnd end{};
  auto trace = testing::capture_trace([&] { end = run_decision_wait(run, {2, 1, 0, 0.75f}); });
  EXPECT_EQ(end, WaitEnd::Finished);
  EXPECT_EQ(world.elapsed(), 300ms);
  // 300 ms in slices of 50 ms makes six sleeps, which bounds how long a stop can go unnoticed.
  EXPECT_EQ(world.sleeps, std::vector<std::chrono::milliseconds>(6, 50ms));
  ASSERT_EQ(trace.records.size(), 2u);
  EXPECT_EQ(trace.records[0]["payload"].dump(), R"({"args":{"ms":300},"tool":"wait"})");
  EXPECT_EQ(trace.records[1]["payload"].dump(), R"({"latency_ms":300,"ms":300,"success":true,"tool":"wait"})");
  // The trace gets a record for the call and one for the result, but the pages receive only the
  // result.
  ASSERT_EQ(pages.records().size(), 1u);
  EXPECT_EQ(pages.records()[0].first, "tool.result");
  ASSERT_EQ(run.steps.size(), 1u);
  EXPECT_EQ(run.steps[0].data.dump(), R"({"action":"Wait","attempt":2,"fallback_stage":0,"ms":300,"retry_count":1})");
}

TEST(DecisionWaitTest, AStopCancelsItWithinASlice) {
  ScriptedWorld world;
  world.stop_at(120ms);
  auto env = world.environment();
  auto task = world.task();
  runtime::Run run(task, env, nullptr);
  WaitEnd end{};
  auto trace = testing::capture_trace([&] { end = run_decision_wait(run, {1, 0, 0, 0.75f}); });
  EXPECT_EQ(end, WaitEnd::Cancelled);
  // Slices end at 50, 100 and 150 ms. A stop at 120 ms falls inside the third and is seen when
  // that one ends.
  EXPECT_EQ(world.elapsed(), 150ms);
  ASSERT_EQ(trace.records.size(), 2u);
  EXPECT_EQ(trace.records[1]["severity"], "warn");
  // A cancelled wait reports a latency of 0, not the 150 ms that passed, and adds no step to the
  // run.
  EXPECT_EQ(trace.records[1]["payload"].dump(),
            R"({"error_code":"CANCELLED","latency_ms":0,"ms":300,"success":false,"tool":"wait"})");
  EXPECT_TRUE(run.steps.empty());
}

TEST(InterruptibleSleepTest, SlicesAndStops) {
  {
    ScriptedWorld world;
    // False means the time ran out without a stop. The last slice is cut to the remainder: 50 + 50
    // + 20 = 120.
    EXPECT_FALSE(interruptible_sleep(world.environment(), 120));
    EXPECT_EQ(world.sleeps, (std::vector<std::chrono::milliseconds>{50ms, 50ms, 20ms}));
  }
  {
    ScriptedWorld world;
    EXPECT_FALSE(interruptible_sleep(world.environment(), 0));
    // Even a zero wait must report a stop that is already set. With the flag raised beforehand,
    // the 500 ms request returns without a single sleep.
    stop_requested_flag().store(true);
    EXPECT_TRUE(interruptible_sleep(world.environment(), 0));
    EXPECT_TRUE(interruptible_sleep(world.environment(), 500));
    EXPECT_TRUE(world.sleeps.empty());
  }
  {
    // A stop in the last slice: the full time passes and the stop is still reported.
    ScriptedWorld world;
    world.stop_at(110ms);
    EXPECT_TRUE(interruptible_sleep(world.environment(), 120));
    EXPECT_EQ(world.elapsed(), 120ms);
  }
  {
    ScriptedWorld world;
    world.stop_at(1000ms);
    // The largest possible duration must not overflow into a short or negative sleep. The stop at
    // 1000 ms coincides with the end of the twentieth slice, so no extra time passes.
    EXPECT_TRUE(interruptible_sleep(world.environment(), std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(world.elapsed(), 1000ms);
  }
}

TEST(WaitPayloadTest, KeysInByteOrder) {
  EXPECT_EQ(wait_result(300).dump(), R"({"latency_ms":300,"ms":300,"success":true,"tool":"wait"})");
  EXPECT_EQ(wait_cancelled_result(300).dump(),
            R"({"error_code":"CANCELLED","latency_ms":0,"ms":300,"success":false,"tool":"wait"})");
}

}  // namespace
}  // namespace velto::runtime
