/*
 * Runs one locate step against a scripted locate_target tool and checks what comes out: candidates
 * in screen pixels, or an error whose code names the cause. The step tries the task's template
 * variants in order, calls the tool for them and moves the matches by the given offset. A low
 * confidence or a failed variant lets the next one have its turn, while a malformed answer or a
 * stop ends the step at once. The scripted world records the calls, so the tests can also see
 * which variants were never tried.
 */
#include "runtime/locate_step.h"

#include <gtest/gtest.h>

#include <limits>

#include "runtime_fixture.h"
#include "tools/trace_capture.h"

namespace velto::runtime {
namespace {

using testing::located;
using testing::ScriptedWorld;

// Keeps the arguments of each tool call beside the step's result, so a test can check what was
// asked and how often.
struct Located {
  std::expected<LocateStepOutput, RuntimeTaskError> result;
  std::vector<nlohmann::json> args;
};

// The threshold goes in twice, within the attempt's values and as the step's own last argument.
// The default offset of 100, 200 is what the expected screen positions build on.
Located locate(ScriptedWorld& world, const RuntimeTask& task, float threshold = 0.75f,
               std::int32_t ox = 100, std::int32_t oy = 200) {
  auto env = world.environment();
  runtime::Run run(task, env, nullptr);
  // An expected value needs some content before the step has run. An error is used, so a result
  // that was never assigned could not pass for a success.
  Located out{std::unexpected(RuntimeTaskError::stopped()), {}};
  testing::capture_trace([&] { out.result = locate_step(run, {1, 0, 0, threshold}, "shot.png", ox, oy, threshold); });
  // The world keeps its calls, so a second locate on the same world would return the earlier
  // arguments as well.
  for (const auto& call : world.calls) out.args.push_back(call.args);
  return out;
}

TEST(LocateStepTest, TopMatchesBecomeCandidatesInScreenPixels) {
  ScriptedWorld world;
  world.script("locate_target", [](const tools::ToolContext&, const nlohmann::json&) {
    // The first top entry is the best match in image pixels: after the offset it equals the main one.
    return located(110, 220, 0.95,
                   {{{"score", 0.95}, {"x", 10}, {"y", 20}, {"w", 32}, {"h", 32}},
                    {{"score", 0.9}, {"x", 10}, {"y", 20}, {"w", 30}, {"h", 40}},
                    {{"score", 0.8}, {"cx", 50}, {"cy", 60}},
                    {{"score", 0.8}, {"cx", 50}},
                    {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}});
  });
  auto located_step = locate(world, world.task());
  ASSERT_TRUE(located_step.result) << display(located_step.result.error());
  const auto& out = *located_step.result;
  // Five top entries give three candidates: the first coincides with the main match, the fourth
  // has no cy and the fifth has no score.
  ASSERT_EQ(out.candidates.size(), 3u);
  // The corner 10, 20 plus the offset 100, 200 gives 110, 220, and half of the 32 pixel size puts
  // the centre at 126, 236.
  EXPECT_EQ(out.candidates[0], (LocateCandidate{110, 220, 32, 32, 126, 236, 0.95f, 0.95f, 1.0f}));
  EXPECT_EQ(out.candidates[1], (LocateCandidate{110, 220, 30, 40, 125, 240, 0.9f, 0.9f, 1.0f}));
  // An entry with only a centre becomes a 1 by 1 rectangle there: 50 + 100 = 150 and 60 + 200 =
  // 260.
  EXPECT_EQ(out.candidates[2], (LocateCandidate{150, 260, 1, 1, 150, 260, 0.8f, 0.8f, 1.0f}));
  // Both rectangles start at 110, 220, so the size has to be part of the key to tell them apart.
  EXPECT_EQ(out.topk_registry.find({110, 220, 32, 32, 0}), 0u);
  EXPECT_EQ(out.topk_registry.find({110, 220, 30, 40, 0}), 1u);
  // The length counts the entries as the tool returned them, including those that gave no
  // candidate.
  EXPECT_EQ(out.variants[0].topk_len, 5u);
  EXPECT_EQ(out.topk_total, 5u);
  const auto& args = located_step.args[0];
  EXPECT_EQ(args["max_results"], 3);
  EXPECT_EQ(args["mode"], "template");
  EXPECT_EQ(args["template_id"], world.ref("a.png"));
  // Without a colour gate the key is left out altogether, not sent as null or disabled.
  EXPECT_FALSE(args.contains("color_gate"));
}

TEST(LocateStepTest, MissingValuesEndTheStepWithTheirCode) {
  struct Row {
    nlohmann::json data;
    const char* code;
  } rows[] = {
      {{{"x", 10.0}, {"y", 1}, {"confidence", 0.9}, {"rect", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}}}, "MISSING_X"},
      {{{"x", 10}, {"confidence", 0.9}}, "MISSING_Y"},
      {{{"x", 10}, {"y", 1}, {"confidence", "high"}}, "MISSING_CONFIDENCE"},
      {{{"x", 10}, {"y", 1}, {"confidence", 0.9}, {"rect", 3}}, "MISSING_RECT"},
      {{{"x", 10}, {"y", 1}, {"confidence", 0.9}, {"rect", {{"x", 0}, {"y", 0}, {"w", -3}, {"h", 1}}}},
       "MISSING_RECT_W"},
      {{{"x", 10}, {"y", 1}, {"confidence", 0.9}, {"rect", {{"x", 0}, {"y", 0}, {"w", 1}}}}, "MISSING_RECT_H"},
  };
  for (const auto& row : rows) {
    ScriptedWorld world;
    world.script("locate_target", [&](const tools::ToolContext&, const nlohmann::json&) {
      return tools::ToolResult::succeeded(row.data, 1);
    });
    auto task = world.task();
    // The extra variant is there to be skipped: a single recorded call proves that a malformed
    // answer is not treated as an ordinary miss.
    task.template_variants.push_back({world.ref("b.png"), std::nullopt, std::nullopt, std::nullopt});
    auto located_step = locate(world, task);
    ASSERT_FALSE(located_step.result);
    EXPECT_EQ(located_step.result.error(), (RuntimeTaskError{RuntimeTaskError::Kind::LocateFailed, row.code}));
    EXPECT_EQ(located_step.args.size(), 1u) << "the second variant is not tried";
  }
}

TEST(LocateStepTest, TheLastFailedVariantGivesTheCode) {
  for (bool missing_first : {true, false}) {
    ScriptedWorld world;
    // A confidence of 0.5 is under the helper's default threshold of 0.75, so the variant that
    // reaches the tool fails for low confidence.
    world.script("locate_target", [](const tools::ToolContext&, const nlohmann::json&) { return located(0, 0, 0.5); });
    auto task = world.task();
    config::TemplateVariant missing{world.ref("gone.png"), std::nullopt, std::nullopt, std::nullopt};
    config::TemplateVariant low{world.ref("a.png"), std::nullopt, std::nullopt, std::nullopt};
    // The same two failures in both orders show that the last one tried decides the code, not the
    // more serious one.
    task.template_variants = missing_first ? std::vector{missing, low} : std::vector{low, missing};
    auto located_step = locate(world, task);
    ASSERT_FALSE(located_step.result);
    EXPECT_EQ(located_step.result.error().text, missing_first ? "LOCATE_LOW_CONF" : "TEMPLATE_NOT_FOUND");
  }
}

TEST(LocateStepTest, AFailedVariantLeavesNoTraceBesideAGoodOne) {
  ScriptedWorld world;
  world.script("locate_target", [](const tools::ToolContext&, const nlohmann::json& args) {
    // The task's own first variant fails and the added one succeeds.
    if (args["template_id"].get<std::string>().ends_with("a.png")) return tools::ToolResult::failed("LOCATE_COLOR_MISMATCH", 1);
    return located(5, 5, 0.9);
  });
  auto task = world.task();
  task.template_variants.push_back({world.ref("b.png"), std::nullopt, std::nullopt, std::nullopt});
  auto located_step = locate(world, task);
  ASSERT_TRUE(located_step.result);
  EXPECT_EQ(located_step.result->candidates.size(), 1u);
  // The origin keeps the position in the task's list, 1, even though this is the first candidate.
  // The failed variant still has its own entry, with no candidates, so positions stay aligned.
  EXPECT_EQ(located_step.result->origins[0].variant_index, 1u);
  ASSERT_EQ(located_step.result->variants.size(), 2u);
  EXPECT_TRUE(located_step.result->variants[0].candidates.empty());
}

TEST(LocateStepTest, ThresholdGateAndColourGateArguments) {
  ScriptedWorld world;
  world.script("locate_target", [](const tools::ToolContext&, const nlohmann::json&) { return located(0, 0, 0.5); });
  auto task = world.task();
  task.color_gate = {ColorGateState::Enabled, 20.0f, 0.2f, 0.2f, 0.1f};
  // A NaN threshold is left out of the call and lets every main match pass.
  auto located_step = locate(world, task, std::numeric_limits<float>::quiet_NaN());
  ASSERT_TRUE(located_step.result);
  EXPECT_FALSE(located_step.args[0].contains("threshold"));
  // The gate's 0.1f is widened to double before it is sent, which gives 0.10000000149011612 and
  // not 0.1.
  EXPECT_EQ(located_step.args[0]["color_gate"]["min_coverage"], 0.10000000149011612);
  EXPECT_EQ(located_step.args[0]["color_gate"]["enabled"], true);
}

TEST(LocateStepTest, TemplateReferencesAreTrimmedOrRefused) {
  ScriptedWorld world;
  auto task = world.task();
  // With the variant list empty, the step falls back to template_id. A blank one is refused before
  // a trace record or step entry is written.
  task.template_variants.clear();
  task.template_id = " \t";
  auto env = world.environment();
  runtime::Run run(task, env, nullptr);
  // A default-built expected holds a value, so the failure asserted below can only come from the
  // step itself.
  std::expected<LocateStepOutput, RuntimeTaskError> result;
  auto trace = testing::capture_trace([&] { result = locate_step(run, {1, 0, 0, 0.75f}, "x.png", 0, 0, 0.75f); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (RuntimeTaskError{RuntimeTaskError::Kind::InvalidInput, "TARGET_SPEC_MISSING"}));
  EXPECT_TRUE(trace.records.empty());
  EXPECT_TRUE(run.steps.empty());

  // The trailing character is the ideographic space, so trimming has to go beyond ASCII blanks.
  task.template_id = " " + world.ref("a.png") + "\u3000";
  world.script("locate_target", [](const tools::ToolContext&, const nlohmann::json&) { return located(0, 0, 0.9); });
  auto located_step = locate(world, task);
  ASSERT_TRUE(located_step.result);
  EXPECT_EQ(located_step.result->origins[0].variant_ref, world.ref("a.png"));
}

TEST(LocateStepTest, AStopDuringTheCallEndsTheStep) {
  ScriptedWorld world;
  world.script("locate_target", [](const tools::ToolContext&, const nlohmann::json&) {
    // The stop arrives while the tool is still working, and the tool then reports a good match.
    // The step must drop that match, skip the second variant and tell the pages the call was
    // aborted.
    stop_requested_flag().store(true);
    return located(0, 0, 0.9);
  });
  auto task = world.task();
  task.template_variants.push_back({world.ref("b.png"), std::nullopt, std::nullopt, std::nullopt});
  auto env = world.environment();
  testing::RecordingEmitter pages;
  runtime::Run run(task, env, &pages);
  std::expected<LocateStepOutput, RuntimeTaskError> result;
  testing::capture_trace([&] { result = locate_step(run, {1, 0, 0, 0.75f}, "x.png", 0, 0, 0.75f); });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_stop());
  EXPECT_EQ(world.calls.size(), 1u);
  EXPECT_EQ(pages.records().back().second["payload"]["error_code"], "ABORTED");
}

TEST(RoundRectTest, RoundsAndRaisesSizes) {
  // Halves round away from zero: 1.5 becomes 2, -1.5 becomes -2 and 2.5 becomes 3. A width of 0 is
  // raised to 1.
  EXPECT_EQ(round_rect({{"x", 1.5}, {"y", -1.5}, {"w", 0}, {"h", 2.5}}), (RoundedRect{2, -2, 1, 3}));
  // Values too large for the target type stop at its maximum, and a negative width ends at 1.
  EXPECT_EQ(round_rect({{"x", 1e12}, {"y", 0}, {"w", -4}, {"h", 1e20}}),
            (RoundedRect{std::numeric_limits<std::int32_t>::max(), 0, 1, std::numeric_limits<std::uint32_t>::max()}));
  // A missing side or a value that is not an object gives no rectangle at all, in place of one
  // filled with defaults.
  EXPECT_FALSE(round_rect({{"x", 1}, {"y", 1}, {"w", 1}}));
  EXPECT_FALSE(round_rect(nlohmann::json::array()));
}

}  // namespace
}  // namespace velto::runtime
