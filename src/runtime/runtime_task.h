// The vocabulary of a find-and-click run: the task a run works from (`RuntimeTask`), the values an
// attempt hands its steps, the one error type of the runtime with its texts and codes, the result
// kinds, and the entries of a run's step list. The run itself is orchestrator.h.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/capture_rect.h"
#include "config/template_set.h"

namespace velto::runtime {

// The window a run works in, as the task holds it.
struct WindowTarget {
  std::optional<std::uint64_t> hwnd;
  std::string exe;
  std::optional<std::string> class_name;
  std::optional<std::string> title;
  std::optional<std::uint32_t> pid;
  bool require_foreground = false;
};

enum class ColorGateState : std::uint8_t { Absent, Disabled, Enabled };

struct TaskColorGate {
  ColorGateState state = ColorGateState::Absent;
  float max_hue_delta = 20.0f;
  float min_saturation = 0.2f;
  float min_value = 0.2f;
  float min_coverage = 0.1f;
};

enum class LocateMode : std::uint8_t { Template, Anchor };

struct AnchorOffset {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
};

struct RuntimeTask {
  WindowTarget window;
  std::optional<std::uint64_t> tracking_max_duration_ms;
  std::string session_id;
  std::string template_id;
  std::vector<config::TemplateVariant> template_variants;
  std::vector<std::string> fallback_stages;
  std::optional<std::string> step_id;
  std::optional<std::string> template_set_id;
  std::uint64_t run_id = 0;
  std::uint64_t retry_backoff_ms = 150;
  std::uint64_t tracking_tick_ms = 80;
  std::uint64_t click_cooldown_ms = 0;
  std::optional<AnchorOffset> anchor_offset;
  std::optional<config::CaptureRect> anchor_rect;
  TaskColorGate color_gate;
  float threshold = 0.75f;
  std::uint32_t max_retry = 3;
  float threshold_floor = 0.65f;
  std::uint32_t vote_radius_px = 8;
  std::uint32_t vote_min_votes = 2;
  std::int32_t tracking_local_radius_px = 180;
  std::uint32_t tracking_fallback_after_miss = 2;
  std::int32_t hit_dedup_grid_px = 12;
  bool fallback_enabled = true;
  bool vote_enabled = true;
  bool tracking_enabled = true;
  LocateMode mode = LocateMode::Template;
};

// "template" or "anchor".
std::string_view mode_text(LocateMode mode);

struct AttemptContext {
  std::uint32_t attempt = 1;
  std::uint32_t retry_count = 0;
  std::uint32_t fallback_stage = 0;
  float threshold = 0.75f;
};

struct RuntimeTaskError {
  enum class Kind : std::uint8_t {
    WindowGuard,
    ScreenCapture,
    TemplateNotFound,
    LocateFailed,
    ToolDispatch,
    MaxRetryExceeded,
    InvalidInput,
    StoppedByUser,
    MultiDecision,
    Decision,
  };
  Kind kind;
  std::string text;  // empty for StoppedByUser

  static RuntimeTaskError stopped() { return {Kind::StoppedByUser, {}}; }
  bool is_stop() const { return kind == Kind::StoppedByUser; }
  bool operator==(const RuntimeTaskError&) const = default;
};

// The display text: the variant's prefix and the carried text ("Stopped by user" alone).
std::string display(const RuntimeTaskError& error);

// The error code: a fixed code for five variants, the carried text for the others.
std::string error_code(const RuntimeTaskError& error);

// The reference trimmed of Unicode white space at both ends, or InvalidInput "TARGET_SPEC_MISSING"
// when nothing is left.
std::expected<std::string, RuntimeTaskError> target_spec_missing(std::string_view reference);

// Unicode white space removed at both ends of UTF-8 text.
std::string trim_unicode(std::string_view text);

inline constexpr std::string_view kTargetSpecMissing = "TARGET_SPEC_MISSING";

enum class RunStatus : std::uint8_t { Completed, Retried, Aborted, Failed };
std::string_view status_text(RunStatus status);

struct NextAction {
  enum class Kind : std::uint8_t { Click, Wait, RetryLocate, Abort };
  Kind kind = Kind::Abort;
  std::int32_t x = 0;  // Click
  std::int32_t y = 0;
  std::uint32_t ms = 0;  // Wait
  std::string reason;    // Abort

  static NextAction click(std::int32_t x, std::int32_t y) { return {Kind::Click, x, y, 0, {}}; }
  static NextAction wait(std::uint32_t ms) { return {Kind::Wait, 0, 0, ms, {}}; }
  static NextAction retry() { return {Kind::RetryLocate, 0, 0, 0, {}}; }
  static NextAction abort(std::string reason) { return {Kind::Abort, 0, 0, 0, std::move(reason)}; }
  bool operator==(const NextAction&) const = default;
};
std::string_view action_text(NextAction::Kind kind);

struct CandidateSummary {
  std::uint32_t rank = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  float confidence = 0.0f;
};

struct RuntimeStepRecord {
  std::string event;
  std::string step;
  std::string ts;
  nlohmann::json data;
};

using StepList = std::vector<RuntimeStepRecord>;

// Appends {event, step, now, data}.
void append_step(StepList& steps, std::string event, std::string step, nlohmann::json data);

// A 32-bit float as trace payloads write it: widened to double, null when not finite.
nlohmann::json float_json(float value);
nlohmann::json double_json(double value);

}  // namespace velto::runtime
