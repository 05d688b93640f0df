// Following a moving target once the run has started: every tick reads the screen around where the
// target was last found, locates, selects and votes as an attempt does, and clicks whenever the
// click gate lets it through, until a stop, the maximum duration or a failing step ends the run.
// Here also the search rectangle (small while the target keeps being found, widening after misses)
// and the click gate with its per-cell repeat test.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "runtime/run_state.h"
#include "runtime/selection.h"
#include "runtime/steps.h"

namespace velto::runtime {

struct SearchRect {
  std::int32_t x = 0, y = 0, w = 1, h = 1;
  bool operator==(const SearchRect&) const = default;
};

// What the search rectangle needs from the task, worked out once per run.
struct SearchParams {
  std::int32_t radius = 1;
  std::uint32_t misses_per_step = 1;
  // The anchor rectangle grown by 64 pixels, present only when the anchor has width and height.
  std::optional<EdgeRect> anchor_margin;

  static SearchParams from_task(const RuntimeTask& task);
};

// Where a tick looks: with no misses the anchor's neighbourhood (when usable and on the window),
// else a square of side 2 x radius around the centre; after misses the square doubles every
// `misses_per_step` misses (at most 30 times); without a centre the whole window. Always inside
// the window, width and height at least 1.
SearchRect tracking_search_rect(const screen::WindowRect& window, std::uint32_t miss_streak,
                                const std::optional<Point32>& centre, const SearchParams& params);

struct TrackingCapture {
  CaptureRegion region;  // relative to the window's top-left corner
  Point32 origin;        // the region's top-left corner on the screen
};

// The search rectangle clipped to the window. Error: ScreenCapture "REGION_OOB" when they do not
// overlap.
std::expected<TrackingCapture, RuntimeTaskError> tracking_capture_region(const screen::WindowRect& window,
                                                                         const SearchRect& search);

struct HitCell {
  std::int32_t gx = 0, gy = 0;
  bool operator==(const HitCell&) const = default;
};
struct HitCellHash {
  std::size_t operator()(const HitCell& cell) const noexcept;
};
// The run-clock time (ms) of the last click in each grid cell.
using HitMap = std::unordered_map<HitCell, std::uint64_t, HitCellHash>;

struct ClickGate {
  bool inside_window = false;
  bool inside_search_rect = false;
  bool confidence_ok = false;
  std::string reason;
  bool cooldown_ok = true;
  bool dedup_ok = true;
};

struct GateVerdict {
  ClickGate gate;
  HitCell cell;
  std::int32_t grid = 1;
  std::optional<std::uint64_t> last_hit_ms;
  std::uint64_t now_ms = 0;

  bool passes() const { return gate.reason == "ok"; }
};

struct GateInput {
  std::int32_t x = 0, y = 0;
  float confidence = 0.0f;
  screen::WindowRect window;
  SearchRect search;
  float threshold = 0.0f;
  std::uint64_t cooldown_ms = 0;
  std::int32_t grid_px = 0;
  std::uint64_t now_ms = 0;
};

// Reads the map only. Reasons in order: "outside_window", "outside_search_rect", "low_conf",
// "dedup", else "ok". A cooldown of 0 never holds a click back.
GateVerdict tracking_click_gate(const GateInput& input, const HitMap& hits);

// The four report objects {click_gate, cooldown, dedup, hit_key} of a gated tick.
nlohmann::json gate_report_json(const GateVerdict& verdict, const RuntimeTask& task);
// The same for a tick that had nothing to gate.
nlohmann::json ungated_report_json(const ClickGate& gate, const RuntimeTask& task);

// How a tracking run ended; the caller turns it into the run's outcome and "runtime.result".
struct TrackingEnd {
  RunStatus status = RunStatus::Aborted;
  std::string stop_reason;
  std::optional<RuntimeTaskError> error;
  std::uint32_t attempts = 0;
  std::uint32_t retry_count = 0;
  std::optional<std::string> last_error;
  // Step entries dropped from the front of the run's list to keep it bounded.
  std::uint64_t steps_dropped = 0;
};

// The step list keeps at most this many of the most recent entries during tracking.
inline constexpr std::size_t kTrackingStepsKept = 512;
// Vote clusters off the search area that gained no vote for this many ticks are dropped.
inline constexpr std::uint32_t kStaleClusterTicks = 64;

// The loop. `start` is the run's start instant, the time base of the maximum duration and of the
// click gate's clock. Never throws on a step failure: every failure is an end.
TrackingEnd run_tracking(Run& run, RunEnvironment::Clock::time_point start);

}  // namespace velto::runtime
