/*
 * Checks how a stored configuration becomes a RuntimeTask, and how task errors turn into display
 * text and codes. The active variant and the optional set id decide the template set, and from it
 * come the window, threshold and anchor; whatever cannot be resolved falls back to a default or to
 * the window handle passed as the last argument. Most cases share the two-set configuration from
 * with_sets and vary only the set id and the active reference.
 */
#include "runtime/task_builder.h"

#include <gtest/gtest.h>

#include <limits>

namespace velto::runtime {
namespace {

// A threshold also brings a target spec with a capture rectangle. Without one the variant has no
// target spec at all, which is how the tests get a variant that is found but cannot serve as a
// template.
config::TemplateVariant variant(std::string ref, std::optional<double> threshold) {
  config::TemplateVariant v;
  v.template_ref = std::move(ref);
  if (threshold) {
    v.target_spec = config::TemplateTargetSpec{};
    v.target_spec->match.threshold = *threshold;
    v.target_spec->capture_rect = config::CaptureRect{1, 2, 30, 40};
  }
  return v;
}

// The first set has no window and a variant without target spec; the second has a window, one
// usable threshold (0.9) and one out of range (1.5). The live and cached handles differ, so a test
// can tell which was used.
config::AppConfig with_sets(std::optional<std::string> set_id, std::optional<std::string> active) {
  config::AppConfig config;
  window_guard::WindowGuardSpec window;
  window.hwnd = 11;
  window.cache_hwnd = 22;
  window.pid = 33;
  window.exe = "game.exe";
  config.behavior.template_sets = {
      {"first", std::nullopt, {variant("templates/plain.png", std::nullopt)}},
      {"second", window, {variant("templates/x.png", 0.9), variant("templates/y.png", 1.5)}},
  };
  config.behavior.mode_state = config::ModeState{};
  config.behavior.mode_state->dynamic_track = config::ModeStateDynamicTrack{std::move(set_id), std::move(active)};
  return config;
}

TEST(TaskBuilderTest, TheActiveVariantGivesTemplatesWindowAndThreshold) {
  // No set id is given, so the set is found through the variant. The requested reference is
  // trimmed before the lookup, while both variants of the set go into the task.
  auto task = build_runtime_task(with_sets(std::nullopt, " templates/x.png\t"), 5, "s", 1);
  EXPECT_EQ(task.template_set_id, "second");
  EXPECT_EQ(task.template_id, "second");
  EXPECT_EQ(task.template_variants.size(), 2u);
  EXPECT_FLOAT_EQ(task.threshold, 0.9f);
  EXPECT_EQ(task.window.hwnd, 22u) << "the cached window wins";
  EXPECT_EQ(task.window.pid, 33u);
  EXPECT_EQ(task.window.exe, "game.exe");
  EXPECT_EQ(task.anchor_rect, (config::CaptureRect{1, 2, 30, 40}));
  EXPECT_EQ(task.color_gate.state, ColorGateState::Enabled);
  EXPECT_EQ(task.step_id, "S1");
  EXPECT_EQ(task.run_id, 5u);
}

// Without a found variant that carries a target spec the task has no template: an empty template id
// and one placeholder variant, while the set id still names what was asked for or found.
TEST(TaskBuilderTest, FallbacksTable) {
  struct Row {
    const char* what;
    config::AppConfig config;
    std::string template_id;
    std::optional<std::string> set_id;
    std::optional<std::uint64_t> hwnd;
    float threshold;
  } rows[] = {
      {"no dynamic track", config::AppConfig{}, "", std::nullopt, 1, 0.75f},
      {"a set id that names no set keeps the id, no template", with_sets("nope", "templates/x.png"), "", "nope", 1,
       0.75f},
      {"a variant without target spec: its set, placeholder template", with_sets(std::nullopt, "templates/plain.png"),
       "", "first", 1, 0.75f},
      {"a variant threshold above 1 falls back", with_sets("second", "templates/y.png"), "second", "second", 22, 0.75f},
      {"stored values are compared untrimmed", with_sets(std::nullopt, "x.png"), "", std::nullopt, 1, 0.75f},
      {"a set found by id without the active variant", with_sets("second", "templates/none.png"), "", "second", 22,
       0.75f},
  };
  // A set id that names nothing is not replaced by a search, although templates/x.png exists in
  // the second set. A set that is found keeps its window even when the active variant is missing,
  // hence 22 with an empty template id. The bare name x.png matches nothing, since the stored
  // reference includes the folder.
  for (auto& row : rows) {
    auto task = build_runtime_task(row.config, 1, "s", 1);
    EXPECT_EQ(task.template_id, row.template_id) << row.what;
    EXPECT_EQ(task.template_set_id, row.set_id) << row.what;
    EXPECT_EQ(task.window.hwnd, row.hwnd) << row.what;
    EXPECT_FLOAT_EQ(task.threshold, row.threshold) << row.what;
    // Picks the rows that ended on the fallback window 1. The row with the threshold of 1.5 must
    // stay out: it loses only its threshold and keeps its real variants.
    if (row.threshold == 0.75f && row.hwnd == 1u) {
      ASSERT_EQ(task.template_variants.size(), 1u) << row.what;
      EXPECT_EQ(task.template_variants[0], config::TemplateVariant{}) << row.what;
      EXPECT_EQ(task.color_gate.state, ColorGateState::Absent) << row.what;
    }
  }
}

// Zero is raised to one for the four counts and sizes, while the threshold floor passes through,
// narrowed to float.
TEST(TaskBuilderTest, ZeroTuningValuesAreRaisedToOne) {
  config::AppConfig config;
  config.behavior.runtime_retry_max = 0;
  config.behavior.runtime_vote_radius_px = 0;
  config.behavior.runtime_vote_min_votes = 0;
  config.behavior.runtime_tracking_tick_ms = 0;
  config.behavior.runtime_threshold_floor = 0.65;
  auto task = build_runtime_task(config, 1, "s", 0);
  EXPECT_EQ(task.max_retry, 1u);
  EXPECT_EQ(task.vote_radius_px, 1u);
  EXPECT_EQ(task.vote_min_votes, 1u);
  EXPECT_EQ(task.tracking_tick_ms, 1u);
  EXPECT_EQ(task.threshold_floor, 0.65f);
  EXPECT_FALSE(task.window.hwnd) << "no desktop window: no window at all";
}

TEST(RuntimeTaskErrorTest, DisplayAndCodes) {
  using Kind = RuntimeTaskError::Kind;
  EXPECT_EQ(display(RuntimeTaskError::stopped()), "Stopped by user");
  EXPECT_EQ(error_code(RuntimeTaskError::stopped()), "STOPPED_BY_USER");
  // A locate failure hands its detail on as the code; a window guard failure has a fixed code and
  // shows the detail only in the display text.
  EXPECT_EQ(error_code({Kind::LocateFailed, "LOCATE_LOW_CONF"}), "LOCATE_LOW_CONF");
  EXPECT_EQ(display({Kind::WindowGuard, "x"}), "Window guard failed: x");
  EXPECT_EQ(error_code({Kind::WindowGuard, "x"}), "WINDOW_GUARD_FAILED");
  EXPECT_EQ(target_spec_missing("  logo\t"), "logo");
  // A no-break space is outside ASCII, so trimming must know Unicode spaces for this input to
  // count as blank and give the error.
  EXPECT_EQ(target_spec_missing("\u00a0 ").error(), (RuntimeTaskError{Kind::InvalidInput, "TARGET_SPEC_MISSING"}));
}

}  // namespace
}  // namespace velto::runtime
