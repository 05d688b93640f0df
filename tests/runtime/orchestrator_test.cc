/*
 * Runs whole runtime tasks against a scripted world and checks what they did, what they returned
 * and what they wrote. A test changes the world or the task, scripts the replies of single tools
 * by name, and starts the run; the tool calls, the sleeps, the log and the page records are then
 * compared with the expected path. The stop flag is shared across the process, so a scripted tool
 * can raise it in the middle of a run, and several tests check that the runtime is no longer
 * active afterwards. The last test leaves runs aside and checks the threshold rule alone.
 */
#include "runtime/orchestrator.h"

#include <gtest/gtest.h>

#include "runtime/runtime_flags.h"
#include "runtime_fixture.h"
#include "tools/trace_capture.h"

namespace velto::runtime {
namespace {

using namespace std::chrono_literals;
using testing::located;
using testing::RecordingEmitter;
using testing::ScriptedWorld;
using testing::Finished;
using testing::run_logged;

// Counts exact matches only. The cast turns the signed result of std::count into the unsigned type
// that the 0u and 1u expectations compare with.
std::size_t count(const std::vector<std::string>& events, std::string_view name) {
  return static_cast<std::size_t>(std::count(events.begin(), events.end(), name));
}

// Keeps order and repeats, so a test can compare the whole path of a run or look at its last step
// alone.
std::vector<std::string> step_names(const RunOutcome& outcome) {
  std::vector<std::string> out;
  for (const auto& step : outcome.steps) out.push_back(step.step);
  return out;
}

TEST(RunLoopTest, FindsTheTemplateAndClicksTheCentreOfTheMatch) {
  ScriptedWorld world;
  // Expectations inside a scripted tool run only when the tool is called; the check of
  // tools_called further down proves that it was.
  world.script("locate_target", [](const tools::ToolContext&, const nlohmann::json& args) {
    // The tool adds the capture origin it was given; the window sits at (100, 200).
    EXPECT_EQ(args["offset"], (nlohmann::json{{"dx", 100}, {"dy", 200}}));
    return located(300, 400, 0.93);
  });
  RecordingEmitter pages;
  auto finished = run_logged(world, world.task(), &pages);

  EXPECT_EQ(finished.outcome.status, RunStatus::Completed);
  // The match is reported at (300, 400) and the click goes 16 px further on both axes, to the
  // middle of the match.
  EXPECT_EQ(finished.outcome.final_action, NextAction::click(316, 416));
  EXPECT_EQ(finished.outcome.attempts, 1u);
  EXPECT_EQ(world.tools_called(), (std::vector<std::string>{"read_screen", "locate_target", "click"}));
  // Calls are kept in the order tools_called lists them, so index 2 is the click.
  EXPECT_EQ(world.calls[2].args["x"], 316);
  EXPECT_EQ(world.calls[2].args["y"], 416);
  // The click tool checks the run's window at its point; it gets no foreground selector, so the
  // strip holding the focus does not keep it from clicking.
  ASSERT_EQ(world.click_checks.size(), 1u);
  EXPECT_EQ(world.click_checks[0].first.cache_hwnd, 77u);
  EXPECT_EQ(world.click_checks[0].first.cache_pid, 4242u);
  EXPECT_EQ(world.click_checks[0].second, (platform::Point{316, 416}));
  EXPECT_FALSE(world.calls[2].window);
  // The steps are finer than the tool calls: three tools ran, but the run also records its setup,
  // the focus step and its decisions, eight steps in all.
  EXPECT_EQ(step_names(finished.outcome),
            (std::vector<std::string>{"init", "focus_window", "read_screen", "locate_target", "multi_decide",
                                      "locate_target_chosen", "decide_next_action", "execute_tool"}));
  EXPECT_EQ(finished.result["status"], "Completed");
  EXPECT_EQ(finished.result["final_action"], "Click");
  EXPECT_EQ(finished.result["chosen_candidate"]["x"], 316);
  EXPECT_EQ(finished.result["chosen_candidate"]["score"], finished.result["chosen_candidate"]["confidence"]);
  EXPECT_EQ(finished.result["stop_reason"], nullptr);

  std::vector<std::string> page_events;
  for (const auto& [event, body] : pages.records()) page_events.push_back(event);
  // The pages get five runtime.step records although the outcome holds eight steps. The click
  // effect starts only after the click's tool.result, and its end comes after runtime.result, so
  // runtime.result is not the last page record of a run that clicked.
  EXPECT_EQ(page_events, (std::vector<std::string>{"runtime.invoke", "runtime.step", "runtime.step", "tool.invoke",
                                                   "tool.result", "runtime.step", "tool.invoke", "tool.result",
                                                   "runtime.step", "runtime.step", "tool.invoke", "tool.result",
                                                   "click_fx", "runtime.result", "click_fx_end"}));
  // Record 12, counting from 0 in the list above, is click_fx; it must show the effect at the
  // point that was clicked.
  EXPECT_EQ(pages.records()[12].second["x"], 316);
  EXPECT_FALSE(runtime_active());
}

// Three attempts in stage 0 and three more in stage 1 make the six attempts expected here; the
// retry limit counts per stage, not per run.
TEST(RunLoopTest, NothingFoundUsesBothStagesWithGrowingBackOffs) {
  ScriptedWorld world;
  std::vector<double> thresholds;
  world.script("locate_target", [&](const tools::ToolContext&, const nlohmann::json& args) {
    thresholds.push_back(args["threshold"].get<double>());
    return tools::ToolResult::failed("LOCATE_LOW_CONF", 2);
  });
  auto finished = run_logged(world, world.task());

  EXPECT_EQ(finished.outcome.status, RunStatus::Failed);
  EXPECT_EQ(finished.outcome.attempts, 6u);
  ASSERT_TRUE(finished.outcome.error);
  EXPECT_EQ(display(*finished.outcome.error), "Max retry exceeded: MAX_RETRY_EXCEEDED: Reached max retry (3)");
  EXPECT_EQ(count(world.tools_called(), "click"), 0u);
  // Grace period (two 100 ms sleeps), then per stage back-offs of 150, 300 and 450 ms in 50 ms slices.
  std::chrono::milliseconds total{};
  for (auto ms : world.sleeps) total += ms;
  // Each failed attempt is followed by its back-off, the last one of a stage included, so the
  // sixth failure still waits 450 ms before the run ends. In all that is 200 + 2 * 900 = 2000 ms.
  EXPECT_EQ(total, 200ms + 2 * (150ms + 300ms + 450ms));
  // The bound on a single sleep matters for stopping: a run that slept a whole back-off at once
  // could not notice a stop until it was over.
  for (auto ms : world.sleeps) EXPECT_LE(ms, 100ms);
  ASSERT_EQ(thresholds.size(), 6u);
  // Index 0 is the first attempt of stage 0 and index 3 the first of stage 1, which looks with a
  // threshold one tenth lower. The value passes through JSON as a double, so it is narrowed again
  // before the float comparison.
  EXPECT_FLOAT_EQ(static_cast<float>(thresholds[0]), 0.75f);
  EXPECT_FLOAT_EQ(static_cast<float>(thresholds[3]), 0.65f);
  EXPECT_EQ(finished.result["fallback_stage"], 1);
  // The result holds the count after the last failure, 3, while the step of that last attempt
  // still carried 2.
  EXPECT_EQ(finished.result["retry_count"], 3);
  // The last tool error and the reason for ending are kept apart: last_error names what the final
  // attempt met, stop_reason says that the retries ran out.
  EXPECT_EQ(finished.result["last_error"], "LOCATE_LOW_CONF");
  EXPECT_EQ(finished.result["locate_error_code"], "LOCATE_LOW_CONF");
  EXPECT_EQ(finished.result["stop_reason"], "max_retry_exceeded");

  // Attempts 4 to 6 carry stage 1 and retry counts 0, 1, 2.
  std::vector<std::pair<int, int>> stages;
  // log_events and log_payloads run in parallel: the same index gives an event's name and its
  // payload.
  for (std::size_t i = 0; i < finished.log_events.size(); ++i) {
    const auto& p = finished.log_payloads[i];
    // The log spells this step LocateTarget, while the outcome's step list has locate_target.
    // Events without a step field give an empty text and are passed over.
    if (finished.log_events[i] == "runtime.step" && p.value("step", "") == "LocateTarget") {
      stages.emplace_back(p["fallback_stage"], p["retry_count"]);
    }
  }
  EXPECT_EQ(stages, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
}

TEST(RunLoopTest, DegradedMatchIsClickedOnlyAtTheLowerThreshold) {
  ScriptedWorld world;
  world.script("locate_target", [](const tools::ToolContext&, const nlohmann::json& args) {
    const double threshold = args["threshold"];
    // 0.70 lies between the thresholds of the two stages: at 0.75 three attempts fail, and at 0.65
    // the fourth succeeds.
    if (threshold > 0.70) return tools::ToolResult::failed("LOCATE_LOW_CONF", 2);
    return located(10, 20, 0.70);
  });
  auto finished = run_logged(world, world.task());
  EXPECT_EQ(finished.outcome.status, RunStatus::Completed);
  EXPECT_EQ(finished.outcome.attempts, 4u);
  EXPECT_EQ(finished.result["fallback_stage"], 1);
  // The retry count starts again at 0 in the new stage, while attempts goes on counting to 4.
  EXPECT_EQ(finished.result["retry_count"], 0);
  // One grace period and the three back-offs of stage 0 make 1100 ms. Going into stage 1 adds no
  // second grace period, and a success adds no back-off.
  EXPECT_EQ(world.elapsed(), 200ms + 150ms + 300ms + 450ms);
}

TEST(RunLoopTest, WithoutFallbackAStageEndsTheRun) {
  // The stage name must match exactly. An empty list, a capital letter or a leading space all
  // leave the run without a second stage, so it ends after three attempts and not six.
  for (std::vector<std::string> stages : {std::vector<std::string>{}, {"Lower_threshold"}, {" lower_threshold"}}) {
    ScriptedWorld world;
    auto task = world.task();
    task.fallback_stages = stages;
    auto finished = run_logged(world, task);
    EXPECT_EQ(finished.outcome.attempts, 3u);
    EXPECT_EQ(finished.result["fallback_stage"], 0);
  }
}

// Each row ends a run a different way; the table gives what runtime.result must say.
struct ExitCase {
  const char* name;
  // Changes the world and the task before the run; a row that leaves both as they are would run
  // the default task.
  std::function<void(ScriptedWorld&, RuntimeTask&)> arrange;
  const char* status;
  const char* final_action;
  // JSON rather than text, because a run that completes must report null here, not an empty
  // string.
  nlohmann::json stop_reason;
  // Stays 0 when the run ends before an attempt is counted, as with a missing window or a stop in
  // the grace period.
  std::uint32_t attempts;
  nlohmann::json last_error;
  // The exact calls in order, so a row also proves which tools were not reached.
  std::vector<std::string> tools;
};

TEST(RunLoopTest, EveryExitWritesOneResult) {
  const std::vector<ExitCase> cases = {
      {"no window", [](ScriptedWorld&, RuntimeTask& t) { t.window.hwnd.reset(); }, "Failed", "Abort",
       "WINDOW_TARGET_MISSING", 0, "WINDOW_TARGET_MISSING", {}},
      {"no template clicks at the cursor without a grace period",
       [](ScriptedWorld&, RuntimeTask& t) {
         // An id of blanks alone counts as no template, just like the empty id in the next row.
         t.template_id = " \t";
         t.template_variants.clear();
       },
       "Completed", "Click", nullptr, 1, nullptr, {"click"}},
      {"cursor unreadable",
       [](ScriptedWorld& w, RuntimeTask& t) {
         t.template_id.clear();
         t.template_variants.clear();
         // With the template gone the cursor is the only target left, so a cursor that can't be
         // read leaves nothing to click.
         w.cursor.reset();
       },
       "Failed", "Abort", "TARGET_SPEC_MISSING", 1, "TARGET_SPEC_MISSING", {}},
      {"stop in the grace period", [](ScriptedWorld& w, RuntimeTask&) { w.stop_at(50ms); }, "Aborted", "Abort",
       "user_stop", 0, nullptr, {}},
      {"stop during the capture",
       [](ScriptedWorld& w, RuntimeTask&) {
         w.script("read_screen", [](const tools::ToolContext&, const nlohmann::json&) {
           // The capture itself succeeds, so only the flag can end the run. The attempt is not
           // counted yet, whereas a capture that fails, further down, counts as one.
           stop_requested_flag().store(true);
           return tools::ToolResult::succeeded({{"image_ref", "x.png"}}, 1);
         });
       },
       "Aborted", "Abort", "user_stop", 0, nullptr, {"read_screen"}},
      {"stop during the locate counts the attempt",
       [](ScriptedWorld& w, RuntimeTask&) {
         w.script("locate_target", [](const tools::ToolContext&, const nlohmann::json&) {
           // The match is good enough to click, but the stop wins: click is missing from the
           // expected tools.
           stop_requested_flag().store(true);
           return located(1, 1, 0.99);
         });
       },
       "Aborted", "Abort", "user_stop", 1, nullptr, {"read_screen", "locate_target"}},
      {"stop in the back-off", [](ScriptedWorld& w, RuntimeTask&) { w.stop_at(300ms); }, "Aborted", "Abort",
       "user_stop", 1, "LOCATE_LOW_CONF", {"read_screen", "locate_target"}},
      {"capture failure ends the run", 
       [](ScriptedWorld& w, RuntimeTask&) {
         w.script("read_screen", [](const tools::ToolContext&, const nlohmann::json&) {
           // The tool's whole error text becomes both stop_reason and last_error. A later row puts
           // the same text in the window lookup, and there the run reports WINDOW_RECT_UNAVAILABLE
           // instead.
           return tools::ToolResult::failed("CAPTURE_FAILED: Window minimized", 1);
         });
       },
       "Failed", "Abort", "CAPTURE_FAILED: Window minimized", 1, "CAPTURE_FAILED: Window minimized", {"read_screen"}},
      {"a result without image_ref",
       [](ScriptedWorld& w, RuntimeTask&) {
         w.script("read_screen", [](const tools::ToolContext&, const nlohmann::json&) {
           // A number under image_ref is treated as if the field were missing; only the capture
           // has run by then.
           return tools::ToolResult::succeeded({{"image_ref", 3}}, 1);
         });
       },
       "Failed", "Abort", "MISSING_IMAGE_REF", 1, "MISSING_IMAGE_REF", {"read_screen"}},
      {"a minimised window", [](ScriptedWorld& w, RuntimeTask&) { w.window = std::unexpected("CAPTURE_FAILED: Window minimized"); },
       "Failed", "Abort", "WINDOW_RECT_UNAVAILABLE", 1, "WINDOW_RECT_UNAVAILABLE", {"read_screen"}},
      {"a blank reference fails without retry",
       [](ScriptedWorld&, RuntimeTask& t) { t.template_variants = {config::TemplateVariant{}}; }, "Failed", "Abort",
       "TARGET_SPEC_MISSING", 1, "TARGET_SPEC_MISSING", {"read_screen"}},
      {"a missing template fails without retry",
       [](ScriptedWorld& w, RuntimeTask& t) { t.template_variants[0].template_ref = w.ref("gone.png"); }, "Failed",
       "Abort", "TEMPLATE_NOT_FOUND", 1, "TEMPLATE_NOT_FOUND", {"read_screen"}},
      {"a failed click keeps the tool's code",
       [](ScriptedWorld& w, RuntimeTask&) {
         w.script("locate_target", [](const tools::ToolContext&, const nlohmann::json&) { return located(1, 1, 0.99); });
         w.script("click", [](const tools::ToolContext&, const nlohmann::json&) {
           // A failed click is not tried again: the run ends at attempt 1 with retries left.
           return tools::ToolResult::failed("NOT_FOREGROUND", 1);
         });
       },
       "Failed", "Abort", "NOT_FOREGROUND", 1, "NOT_FOREGROUND", {"read_screen", "locate_target", "click"}},
      {"a click whose window is not the one under its point is refused by the click tool, nothing sent",
       [](ScriptedWorld& w, RuntimeTask&) {
         w.script("locate_target", [](const tools::ToolContext&, const nlohmann::json&) { return located(1, 1, 0.99); });
         // Unlike the row above, the scripted click never runs, so tools_called ends with
         // locate_target although the reported code is the same.
         w.click_refused = "NOT_FOREGROUND";
       },
       "Failed", "Abort", "NOT_FOREGROUND", 1, "NOT_FOREGROUND", {"read_screen", "locate_target"}},
      {"max_retry 0 ends after the grace period, reported in stage 1",
       [](ScriptedWorld&, RuntimeTask& t) { t.max_retry = 0; }, "Failed", "Abort", "max_retry_exceeded", 0, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each row keeps scripts and recorded calls apart. The stop flag is not part
    // of it, so a row after a stopped run also shows that the old stop does not end the next run.
    ScriptedWorld world;
    auto task = world.task();
    c.arrange(world, task);
    auto finished = run_logged(world, task);
    EXPECT_EQ(count(finished.log_events, "runtime.result"), 1u);
    EXPECT_EQ(finished.log_events.front(), "runtime.invoke");
    EXPECT_EQ(finished.log_events.back(), "runtime.result");
    EXPECT_EQ(finished.result["status"], c.status);
    EXPECT_EQ(finished.result["final_action"], c.final_action);
    EXPECT_EQ(finished.result["stop_reason"], c.stop_reason);
    EXPECT_EQ(finished.result["attempts"], c.attempts);
    EXPECT_EQ(finished.result["attempts_total"], c.attempts);
    EXPECT_EQ(finished.result["last_error"], c.last_error);
    EXPECT_EQ(world.tools_called(), c.tools);
    EXPECT_FALSE(runtime_active());
  }
}

// With no retries allowed, stage 0 is used up before its first attempt and so is stage 1. The
// result therefore names stage 1 although nothing was captured or searched.
TEST(RunLoopTest, MaxRetryZeroReportsTheFallbackStage) {
  ScriptedWorld world;
  auto task = world.task();
  task.max_retry = 0;
  auto finished = run_logged(world, task);
  EXPECT_EQ(finished.result["fallback_stage"], 1);
  EXPECT_EQ(finished.result["retry_count"], 0);
}

TEST(RunLoopTest, AStopDuringTheClickReportsTheClickAsExecuted) {
  ScriptedWorld world;
  world.script("locate_target", [](const tools::ToolContext&, const nlohmann::json&) { return located(1, 1, 0.99); });
  world.script("click", [](const tools::ToolContext&, const nlohmann::json&) {
    // The stop arrives while the click is under way, and the tool still reports success: the click
    // has happened and can't be taken back.
    stop_requested_flag().store(true);
    return tools::ToolResult::succeeded({{"status", "clicked"}}, 21);
  });
  RecordingEmitter pages;
  auto finished = run_logged(world, world.task(), &pages);
  EXPECT_EQ(finished.outcome.status, RunStatus::Aborted);
  EXPECT_EQ(step_names(finished.outcome).back(), "execute_tool");
  auto records = pages.records();
  ASSERT_GE(records.size(), 2u);
  // The record before the last, since runtime.result closes the run.
  const auto& aborted = records[records.size() - 2];
  EXPECT_EQ(aborted.first, "tool.result");
  // The record says success false because the run was aborted, but executed true tells the reader
  // that the click did take place. The latency of 21 is the one the scripted tool returned.
  EXPECT_EQ(aborted.second["payload"],
            (nlohmann::json{{"data", {{"executed", true}}}, {"error_code", "ABORTED"}, {"latency_ms", 21},
                            {"success", false}, {"tool", "click"}}));
  EXPECT_EQ(aborted.second["severity"], "warn");
  EXPECT_EQ(records.back().first, "runtime.result");
  for (const auto& [event, body] : records) EXPECT_NE(event, "click_fx");
}

// A click the window check refuses is a tool call like any other: the log shows the call and its
// refusal, so a run that failed NOT_FOREGROUND says why in the log as on the pages.
TEST(RunLoopTest, ARefusedClickIsLoggedLikeAnyToolCall) {
  ScriptedWorld world;
  world.script("locate_target", [](const tools::ToolContext&, const nlohmann::json&) { return located(1, 1, 0.99); });
  world.click_refused = "NOT_FOREGROUND";
  RecordingEmitter pages;
  auto finished = run_logged(world, world.task(), &pages);
  EXPECT_EQ(finished.result["stop_reason"], "NOT_FOREGROUND");
  std::vector<std::pair<std::string, nlohmann::json>> click_records;
  for (std::size_t i = 0; i < finished.log_events.size(); ++i) {
    // Keeps the call and the result of the click and drops those of the capture and the search,
    // which share the same event names.
    if (finished.log_events[i].starts_with("tool.") && finished.log_payloads[i].value("tool", "") == "click") {
      click_records.emplace_back(finished.log_events[i], finished.log_payloads[i]);
    }
  }
  ASSERT_EQ(click_records.size(), 2u);
  EXPECT_EQ(click_records[0].first, "tool.invoke");
  // The match at 1 plus the same 16 px to its middle gives 17.
  EXPECT_EQ(click_records[0].second["args"]["x"], 17);
  EXPECT_EQ(click_records[1].first, "tool.result");
  EXPECT_EQ(click_records[1].second["error_code"], "NOT_FOREGROUND");
  EXPECT_EQ(click_records[1].second["success"], false);
  for (const auto& [event, body] : pages.records()) EXPECT_FALSE(event.starts_with("click_fx")) << event;
}

TEST(RunLoopTest, AStepThatThrowsStillEndsWithOneResult) {
  ScriptedWorld world;
  auto task = world.task();
  auto env = world.environment();
  // The body only throws, so the return type has to be written out; without it the lambda would
  // return void and not fit window_rect.
  env.window_rect = [](std::uint64_t) -> std::expected<screen::WindowRect, std::string> {
    throw std::runtime_error("display connection lost");
  };
  RunOutcome outcome;
  // Calls the run directly because the environment was changed by hand. The outcome is declared
  // outside so that it outlives the lambda passed to capture_trace.
  auto trace = testing::capture_trace([&] { outcome = run_runtime_task(task, nullptr, env); });
  EXPECT_EQ(outcome.status, RunStatus::Failed);
  ASSERT_FALSE(trace.records.empty());
  EXPECT_EQ(trace.records.back()["event"], "runtime.result");
  auto payload = nlohmann::json::parse(trace.records.back()["payload"].dump());
  // The text of the exception is kept behind the internal error code, so the log says what failed.
  EXPECT_EQ(payload["last_error"], "RUNTIME_INTERNAL_ERROR: display connection lost");
  EXPECT_FALSE(runtime_active());
}

TEST(RunLoopTest, TheCaptureOriginIsWhereTheCaptureBegan) {
  ScriptedWorld world;
  // A window 40 px off the left edge is captured from x = 0.
  world.window = screen::WindowRect{-40, 200, 800, 600};
  world.script("read_screen", [](const tools::ToolContext&, const nlohmann::json&) {
    return tools::ToolResult::succeeded(
        {{"image_ref", "x.png"}, {"capture_region_screen", {{"x", 0}, {"y", 200}, {"w", 760}, {"h", 600}}}}, 1);
  });
  nlohmann::json offset;
  world.script("locate_target", [&](const tools::ToolContext&, const nlohmann::json& args) {
    offset = args["offset"];
    return located(50, 260, 0.95);
  });
  run_logged(world, world.task());
  // The offset must be the capture's origin, 0, and not the window's, -40. The search adds it to
  // its match, so the window's left edge would put the click 40 px too far left.
  EXPECT_EQ(offset, (nlohmann::json{{"dx", 0}, {"dy", 200}}));
}

TEST(RunLoopTest, TheDesktopIsClickedWithoutAWindowCheck) {
  ScriptedWorld world;
  auto task = world.task();
  // Clears every window field first, so that nothing but the desktop handle set next describes the
  // target.
  task.window = {};
  task.window.hwnd = ScriptedWorld::kDesktop;
  world.script("locate_target", [](const tools::ToolContext&, const nlohmann::json&) { return located(1, 1, 0.99); });
  run_logged(world, task);
  ASSERT_EQ(world.calls.size(), 3u);
  // The click carries neither a window nor a window to check at its point, while the capture, call
  // 0, is still told to take the desktop.
  EXPECT_FALSE(world.calls[2].window);
  EXPECT_FALSE(world.calls[2].point_window);
  EXPECT_EQ(world.calls[0].window->hwnd, ScriptedWorld::kDesktop);
}

TEST(EffectiveThresholdTest, StageOneLowersByATenthDownToTheFloor) {
  // Stands for a floor that was not set. NaN compares false with every number, so it needs a row
  // of its own beside the ordinary floors.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    float threshold, floor;
    std::uint32_t stage;
    float expected;
  } rows[] = {
      {0.75f, 0.65f, 0, 0.75f},            // stage 0 keeps the threshold
      {0.75f, 0.65f, 1, 0.75f - 0.1f},     // floor 0.65: 0.75 - 0.1 in floats
      {0.75f, 0.5f, 1, 0.75f - 0.1f},      // a low floor does not go below threshold - 0.1
      {0.75f, 0.9f, 1, 0.75f},             // a floor above the threshold keeps it
      {0.75f, nan, 1, 0.75f},              // no floor keeps it
  };
  // The rows fit one rule for stage 1: take the threshold less 0.1, raise it to the floor, but
  // never above the threshold. With 0.75 and a floor of 0.9 that gives 0.75; with a floor of 0.5
  // it gives 0.65.
  for (const auto& r : rows) EXPECT_FLOAT_EQ(effective_threshold(r.threshold, r.floor, r.stage), r.expected);
}

}  // namespace
}  // namespace velto::runtime
