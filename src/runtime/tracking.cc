/*
 * Runs a loop of ticks, each of which measures the window, derives a search rectangle, captures
 * it, locates, votes and selects, gates the chosen point and clicks it. The rectangle, capture and
 * gate functions hold no state; what one tick passes to the next (last clicked centre, miss
 * streak, votes, click times per grid cell) lives in the Tracker. A click resets the streak and
 * moves the centre, a tick without one lengthens the streak, and both shape the next rectangle.
 * The order within a tick matters: the report is written before the click, and a cell's click time
 * is stored only once the click has succeeded. The entry function at the end lends the run's step
 * list to a second Run with a cached DPI and takes it back afterwards.
 */
#include "runtime/tracking.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "matcher/allocator_retention.h"
#include "matcher/reused_files.h"
#include "runtime/locate_step.h"
#include "runtime/multi_decision.h"
#include "runtime/runtime_flags.h"
#include "runtime/voting.h"
#include "runtime/waits.h"
#include "screen/capture_folder.h"
#include "screen/screen_capture.h"
#include "tools/locate_codes.h"

namespace velto::runtime {
namespace {

// Held in 64 bits so that sums and products can be compared with it before they are narrowed.
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
// Bounds the shift in tracking_search_rect: a 31-bit radius shifted by 30 stays below 2^61, so it
// fits 64 bits however long the streak grows.
constexpr std::uint32_t kMaxWidening = 30;

// Narrows with clamping, so callers must widen before they add. A left edge of 2147483600 plus a
// width of 100 becomes 2147483647 instead of wrapping to a negative edge.
std::int32_t sat(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(), kMax32));
}

// The counters stop at their maximum. Wrapping to 0 would turn a very long miss streak into "no
// misses" and shrink the search again.
std::uint32_t inc(std::uint32_t v) { return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1; }
std::uint64_t inc(std::uint64_t v) { return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1; }

// Floor division: cells left of or above 0 are negative, never folded into cell 0.
std::int32_t floor_div(std::int32_t value, std::int32_t grid) {
  // The division truncates toward zero, so a negative value with a remainder needs one less: with
  // grid 32, -1 gives 0 and then -1, while -32 divides evenly and stays -1. The grid must be at
  // least 1, which the click gate ensures.
  std::int64_t q = std::int64_t{value} / grid;
  if (std::int64_t{value} % grid != 0 && value < 0) --q;
  return static_cast<std::int32_t>(q);
}

// Right and bottom are exclusive, and saturate for a rectangle that reaches past the 32-bit range.
EdgeRect edges(const SearchRect& r) {
  return {r.x, r.y, sat(std::int64_t{r.x} + r.w), sat(std::int64_t{r.y} + r.h)};
}

nlohmann::json xywh_json(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  return {{"h", h}, {"w", w}, {"x", x}, {"y", y}};
}

nlohmann::json click_gate_json(const ClickGate& gate) {
  return {{"confidence_ok", gate.confidence_ok}, {"cooldown_ok", gate.cooldown_ok},
          {"dedup_ok", gate.dedup_ok},           {"inside_search_rect", gate.inside_search_rect},
          {"inside_window", gate.inside_window}, {"reason", gate.reason}};
}

}  // namespace

// Raises both numbers to at least 1: the radius because it sets the side of the square,
// misses_per_step because it is a divisor. An anchor without width or height leaves the margin
// empty, and the search then goes by the centre alone.
SearchParams SearchParams::from_task(const RuntimeTask& task) {
  SearchParams params;
  params.radius = std::max<std::int32_t>(1, task.tracking_local_radius_px);
  params.misses_per_step = std::max<std::uint32_t>(1, task.tracking_fallback_after_miss);
  if (task.anchor_rect && task.anchor_rect->w >= 1 && task.anchor_rect->h >= 1) {
    params.anchor_margin = anchor_margin_rect(*task.anchor_rect);
  }
  return params;
}

// With radius 100 and misses_per_step 3, streaks 1 and 2 give a side of 200, streak 3 gives 400
// and streak 6 gives 800. The anchor margin counts only at streak 0, where it takes precedence
// over the centre, even one moved by a click; the first miss switches to the square around the
// centre.
SearchRect tracking_search_rect(const screen::WindowRect& window, std::uint32_t miss_streak,
                                const std::optional<Point32>& centre, const SearchParams& params) {
  const std::int32_t wright = sat(std::int64_t{window.x} + window.w);
  const std::int32_t wbottom = sat(std::int64_t{window.y} + window.h);
  const SearchRect whole{window.x, window.y, window.w, window.h};
  std::int64_t side = 0;
  if (miss_streak > 0) {
    if (!centre) return whole;
    const std::uint32_t k = std::min(miss_streak / params.misses_per_step, kMaxWidening);
    // Capped before it is doubled and again after, so that the side still fits the 32-bit cast in
    // the fitting step below.
    const std::int64_t widened = std::min<std::int64_t>(std::int64_t{params.radius} << k, kMax32);
    side = std::max<std::int64_t>(1, std::min<std::int64_t>(2 * widened, kMax32));
  } else {
    if (params.anchor_margin) {
      const auto& m = *params.anchor_margin;
      const std::int32_t left = std::max(window.x, m.left), top = std::max(window.y, m.top);
      const std::int32_t right = std::min(wright, m.right), bottom = std::min(wbottom, m.bottom);
      // A margin that lies off the window, or only touches its edge, is not used; the search falls
      // through to the centre.
      if (right > left && bottom > top) {
        return {left, top, sat(std::max<std::int64_t>(1, std::int64_t{right} - left)),
                sat(std::max<std::int64_t>(1, std::int64_t{bottom} - top))};
      }
    }
    if (!centre) return whole;
    side = std::min<std::int64_t>(2 * std::int64_t{params.radius}, kMax32);
  }

  // One axis of the square, fitted into [lo, hi): shrunk to the window, moved back inside.
  auto fit = [side](std::int32_t c, std::int32_t lo, std::int32_t hi, std::int32_t extent) {
    // The length is settled first, at most the window's extent, and the position after it. On a
    // window axis from 0 to 800 with side 200, centre 50 starts at -50 and is moved to 0, giving 0
    // to 200; centre 780 would end at 880 and is moved back to start at 600.
    const std::int32_t e = static_cast<std::int32_t>(std::min<std::int64_t>(std::max(1, extent), side));
    const std::int32_t start0 = sat(std::int64_t{c} - e / 2);
    // When the square starts before the window, its end is counted from the window's edge, so it
    // is shifted at full length rather than cut short.
    const std::int32_t end0 = start0 >= lo ? sat(std::int64_t{start0} + e) : sat(std::int64_t{lo} + e);
    std::int32_t start = std::max(start0, lo);
    if (end0 > hi) start = sat(std::int64_t{hi} - e);
    const std::int32_t end = std::min(end0, hi);
    return std::pair{start, sat(std::max<std::int64_t>(1, std::int64_t{end} - start))};
  };
  const auto [left, width] = fit(centre->x, window.x, wright, window.w);
  const auto [top, height] = fit(centre->y, window.y, wbottom, window.h);
  return {left, top, width, height};
}

// Turns screen coordinates into window-relative ones. For a window at (100, 50) of 800 x 600 and a
// search at (850, 50) of 200 x 200, the region is x 750, y 0, 50 wide and 200 high, and the origin
// is (850, 50).
std::expected<TrackingCapture, RuntimeTaskError> tracking_capture_region(const screen::WindowRect& window,
                                                                         const SearchRect& search) {
  const EdgeRect s = edges(search);
  const std::int32_t left = std::max(s.left, window.x), top = std::max(s.top, window.y);
  const std::int32_t right = std::min(s.right, sat(std::int64_t{window.x} + window.w));
  const std::int32_t bottom = std::min(s.bottom, sat(std::int64_t{window.y} + window.h));
  // Edges are exclusive, so rectangles that merely touch do not overlap and end here as an error.
  if (right <= left || bottom <= top) {
    return std::unexpected(RuntimeTaskError{RuntimeTaskError::Kind::ScreenCapture, "REGION_OOB"});
  }
  TrackingCapture capture;
  capture.region = {sat(std::int64_t{left} - window.x), sat(std::int64_t{top} - window.y),
                    sat(std::int64_t{right} - left), sat(std::int64_t{bottom} - top)};
  capture.origin = {sat(std::int64_t{window.x} + capture.region.x), sat(std::int64_t{window.y} + capture.region.y)};
  return capture;
}

std::size_t HitCellHash::operator()(const HitCell& cell) const noexcept {
  // Both halves pass through unsigned 32 bits. Without that a negative gy would be sign-extended
  // over the half that holds gx; cell (1, -1) packs to 0x00000001FFFFFFFF, and different cells
  // give different keys.
  const std::uint64_t packed = (std::uint64_t{static_cast<std::uint32_t>(cell.gx)} << 32) |
                               static_cast<std::uint32_t>(cell.gy);
  return std::hash<std::uint64_t>{}(packed);
}

// All tests are worked out even when an early one fails, so the report shows each result while the
// reason names the first failure. The cooldown is applied per cell and appears as dedup_ok;
// cooldown_ok keeps its default of true.
GateVerdict tracking_click_gate(const GateInput& in, const HitMap& hits) {
  GateVerdict v;
  const auto& w = in.window;
  v.gate.inside_window = w.w >= 1 && w.h >= 1 && in.x >= w.x && in.x < sat(std::int64_t{w.x} + w.w) &&
                         in.y >= w.y && in.y < sat(std::int64_t{w.y} + w.h);
  const EdgeRect s = edges(in.search);
  v.gate.inside_search_rect = in.x >= s.left && in.y >= s.top && in.x < s.right && in.y < s.bottom;
  // An infinite confidence would pass the comparison alone, so finiteness is tested as well.
  v.gate.confidence_ok = std::isfinite(in.confidence) && in.confidence >= in.threshold;
  v.grid = std::max<std::int32_t>(1, in.grid_px);
  // Only the point's own cell is looked up, not its neighbours: with a grid of 32, x 31 lies in
  // cell 0 and x 32 in cell 1, so a click in one does not hold back the other.
  v.cell = {floor_div(in.x, v.grid), floor_div(in.y, v.grid)};
  v.now_ms = in.now_ms;
  if (auto found = hits.find(v.cell); found != hits.end()) {
    // Kept for the report even when the cooldown is 0 and the repeat test is skipped.
    v.last_hit_ms = found->second;
    if (in.cooldown_ms != 0) {
      // A last hit later than now counts as 0 ms ago instead of wrapping to a huge age. With a hit
      // at 1000 and a cooldown of 500, a click at 1400 is held back and one at 1500 passes.
      const std::uint64_t since = v.now_ms >= found->second ? v.now_ms - found->second : 0;
      v.gate.dedup_ok = since >= in.cooldown_ms;
    }
  }
  // passes() compares this text with "ok", so the reason is what decides about the click, not just
  // a label for the report.
  if (!v.gate.inside_window) v.gate.reason = "outside_window";
  else if (!v.gate.inside_search_rect) v.gate.reason = "outside_search_rect";
  else if (!v.gate.confidence_ok) v.gate.reason = "low_conf";
  else if (!v.gate.dedup_ok) v.gate.reason = "dedup";
  else v.gate.reason = "ok";
  return v;
}

// grid_px is the task's own setting, while gx and gy come from the grid raised to at least 1; a
// setting of 0 is reported as 0 with cells one pixel wide. last_hit_ms is counted from the run's
// start.
nlohmann::json gate_report_json(const GateVerdict& v, const RuntimeTask& task) {
  return {{"click_gate", click_gate_json(v.gate)},
          {"cooldown", {{"cooldown_ms", task.click_cooldown_ms}, {"since_last_click_ms", nullptr}}},
          {"dedup", {{"last_hit_ms", v.last_hit_ms ? nlohmann::json(*v.last_hit_ms) : nlohmann::json(nullptr)}}},
          {"hit_key", {{"grid_px", task.hit_dedup_grid_px}, {"gx", v.cell.gx}, {"gy", v.cell.gy}}}};
}

// Without a chosen point there is no cell, so the hit key and the last hit are null.
nlohmann::json ungated_report_json(const ClickGate& gate, const RuntimeTask& task) {
  return {{"click_gate", click_gate_json(gate)},
          {"cooldown", {{"cooldown_ms", task.click_cooldown_ms}, {"since_last_click_ms", nullptr}}},
          {"dedup", {{"last_hit_ms", nullptr}}},
          {"hit_key", nullptr}};
}

namespace {

// The state of one tracking run, meant for a single call of run(). It keeps references to the Run
// and its task, so both must outlive it.
class Tracker {
 public:
  Tracker(Run& run, RunEnvironment::Clock::time_point start)
      : run_(run), task_(run.task), start_(start), votes_(VoteState::fresh(run.task.vote_radius_px)) {}

  // Leaves only through end(), stopped() or failed(), which fill in the same result. The stop flag
  // is read between the steps, so a stop takes effect before the next one begins.
  TrackingEnd run() {
    // The anchor serves as the first known position. Without one, the whole window is searched
    // until a click sets the centre.
    if (task_.anchor_rect) centre_ = anchor_centre(*task_.anchor_rect);
    if (task_.window.hwnd || task_.window.pid || task_.window.require_foreground) {
      // The focus step's entry is only recorded; its outcome is not tested here, and the loop
      // starts either way.
      run_.steps.push_back(focus_window_step(run_, AttemptContext{1, 0, 0, task_.threshold}));
    }
    const SearchParams params = SearchParams::from_task(task_);
    // At least 1 ms, so that a setting of 0 does not run the ticks back to back.
    const std::uint64_t pause = std::max<std::uint64_t>(1, task_.tracking_tick_ms);
    if (stop_requested()) return stopped(0);

    for (;;) {
      // Tested only between ticks, so a tick under way is finished and the run can last longer
      // than the limit. A limit of 0 ends the run before its first tick.
      if (task_.tracking_max_duration_ms && elapsed_ms() >= *task_.tracking_max_duration_ms) {
        return end(RunStatus::Aborted, "max_duration_exceeded", std::nullopt, attempts_);
      }
      // Measured afresh each tick, so the search follows a window that has been moved or resized.
      auto window = window_rect(run_);
      if (!window) return failed(window.error());
      const SearchRect search = tracking_search_rect(*window, miss_streak_, centre_, params);
      report_tick(*window, search);
      if (stop_requested()) return stopped(attempts_);

      // The tick's number is one above attempts_, which advances only after the pause. A stop
      // during the earlier steps therefore reports the number of ticks completed before this one.
      const AttemptContext attempt{inc(attempts_), retry_count_, 0, task_.threshold};
      // Nothing but the locate step reads a tick's capture: it stays in memory, never a file.
      screen::LookCaptures tick_captures(screen::LookCaptures::Files::none);
      const CapturesInUse captures_in_use(run_, tick_captures);
      auto capture = tracking_capture_region(*window, search);
      if (!capture) return failed(capture.error());
      auto read = read_screen_step(run_, attempt, capture->region);
      if (!read) {
        if (read.error().is_stop()) return stopped(attempts_);
        return failed(window_loss().value_or(read.error()));
      }
      if (stop_requested()) return stopped(attempts_);
      // Candidates become screen points from where the capture really began, also when the
      // region was clipped at a screen edge.
      const auto origin = read->origin.value_or(std::pair{capture->origin.x, capture->origin.y});

      // A locate error other than "nothing found" ends the run, but is held back until the tick's
      // report has been written.
      std::optional<RuntimeTaskError> held;
      auto located = locate_step(run_, attempt, read->image_ref, origin.first, origin.second, task_.threshold);
      // Done before the result is examined, so that the stop and failure exits below leave no
      // capture behind either.
      discard_capture(read->image_ref);
      if (located) {
        // Clears the reason of an earlier tick. A result with no candidates leaves it standing,
        // and bare_report then writes it.
        if (!located->candidates.empty()) miss_reason_.reset();
      } else {
        const auto& error = located.error();
        if (error.is_stop()) return stopped(attempts_);
        const bool nothing_found = error.kind == RuntimeTaskError::Kind::LocateFailed &&
                                   tools::locate_target::found_nothing(error.text);
        miss_reason_ = last_error_ = error_code(error);
        if (!nothing_found) held = error;
      }
      if (stop_requested()) return stopped(attempts_);

      const EdgeRect bounds = edges(search);
      // With no known position, the middle of the search rectangle stands in as the point that
      // candidates are measured against.
      const Point32 selection_centre =
          centre_.value_or(Point32{sat(std::int64_t{search.x} + search.w / 2), sat(std::int64_t{search.y} + search.h / 2)});
      bool hit = false;
      if (located) {
        MultiDecision decision =
            multi_decide(run_, attempt, *located, votes_,
                         build_tracking_selection(task_, *located, selection_centre, bounds, retry_count_, task_.threshold));
        if (decision.chosen) {
          const LocateCandidate& c = decision.chosen->candidate;
          const GateVerdict verdict = tracking_click_gate(
              {c.cx, c.cy, c.confidence, *window, search, task_.threshold, task_.click_cooldown_ms,
               task_.hit_dedup_grid_px, elapsed_ms()},
              hits_);
          // The report is written before the click and also when the gate refuses, so a held-back
          // candidate still leaves its verdict in the trace.
          nlohmann::json extra = gate_report_json(verdict, task_);
          extra["locate_coord_space"] = "screen";
          write_chosen_report(run_, attempt, *located, decision, votes_, extra);
          if (verdict.passes()) {
            auto clicked = click_step(run_, attempt, c.cx, c.cy,
                                      CandidateSummary{decision.chosen->rank, c.cx, c.cy, c.confidence});
            if (clicked) {
              // Stores the time the gate worked with, not the time the click finished. A failed
              // click never gets here, so its cell can be tried again on the next tick.
              hits_[verdict.cell] = verdict.now_ms;
              miss_reason_.reset();
              centre_ = Point32{c.cx, c.cy};
              miss_streak_ = 0;
              retry_count_ = 0;
              hit = true;
            } else if (clicked.error().is_stop()) {
              // The tick got as far as its click, so it is counted, unlike a stop in the steps
              // before it.
              return stopped(inc(attempts_));
            } else {
              // A failed click ends the run only if the window is gone; otherwise it counts as a
              // miss and tracking goes on. A failed capture, by contrast, always ends the run.
              if (auto lost = window_loss()) return failed(*lost);
              miss_reason_ = last_error_ = error_code(clicked.error());
            }
          } else {
            miss_reason_ = verdict.gate.reason;
          }
        } else {
          const ClickGate gate = report_nothing_chosen(attempt, decision.selection, selection_centre, bounds);
          // Set after the report, whose chosen_reason therefore still shows the reason that stood
          // before.
          miss_reason_ = gate.reason;
        }
        // Pruned once the decision is made, so this tick's votes have already been counted.
        if (task_.vote_enabled) {
          prune_stale_clusters(votes_, bounds.left, bounds.top, bounds.right, bounds.bottom, kStaleClusterTicks);
        }
      } else {
        report_no_result(attempt, selection_centre, bounds);
        if (held) return failed(*held);
        if (!miss_reason_) miss_reason_ = "no_valid_target";
      }

      // A candidate refused by the gate counts as a miss too. With ticks 200 ms apart and a
      // cooldown of 1000, a still target clicked at 0 is refused at 200, 400, 600 and 800, so the
      // streak reaches 4 and the search may widen before the next click.
      if (!hit) {
        miss_streak_ = inc(miss_streak_);
        retry_count_ = inc(retry_count_);
      }
      tick_idx_ = inc(tick_idx_);
      keep_steps_bounded();
      // The tick's work is done by now, so a stop during the pause counts it.
      if (interruptible_sleep(run_.env, pause)) return stopped(inc(attempts_));
      attempts_ = attempt.attempt;
      if (stop_requested()) return stopped(attempts_);
    }
  }

 private:
  std::uint64_t elapsed_ms() const {
    // A clock behind the start gives 0; cast to unsigned, a negative time would become huge and
    // exceed the maximum duration at once.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(run_.env.now() - start_).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }

  // A step that fails because the window went away after this tick measured it (the capture reads
  // the window's rectangle again, the click finds no window at its point) ends the run with the
  // window's own error, as when the window is gone before a tick; a step that fails while the
  // window is still there keeps its own error.
  std::optional<RuntimeTaskError> window_loss() const {
    auto window = window_rect(run_);
    if (window) return std::nullopt;
    return window.error();
  }

  // Each tick captures afresh (every step has a registry, and so a capture cache, of its own) and
  // nothing reads the capture after the locate step. Kept for the hour the captures folder keeps
  // files, a run that tracks for long would fill it, often a folder in memory, with a file per tick,
  // and each new capture would walk them all to prune. A capture that cannot be removed is left to
  // that pruning.
  void discard_capture(const std::string& image_ref) const {
    const std::filesystem::path capture(image_ref);
    // Paths are compared as text, so only a file directly in the captures folder matches; a
    // reference with another parent is left alone.
    if (!captures_ || capture.parent_path() != *captures_) return;
    std::error_code ignored;
    std::filesystem::remove(capture, ignored);
  }

  // Written before the capture, so a tick that then fails still shows where it was going to look.
  void report_tick(const screen::WindowRect& window, const SearchRect& search) {
    nlohmann::json payload = {
        {"effective_threshold", float_json(task_.threshold)},
        {"miss_streak", miss_streak_},
        {"phase", "TrackTick"},
        {"search_rect", xywh_json(search.x, search.y, search.w, search.h)},
        {"step", "TrackTick"},
        {"tick_idx", tick_idx_},
        {"tracking",
         {{"fallback_after_miss", task_.tracking_fallback_after_miss},
          {"local_radius_px", task_.tracking_local_radius_px},
          {"tick_ms", task_.tracking_tick_ms}}},
        {"window_rect", xywh_json(window.x, window.y, window.w, window.h)}};
    // The trace must come first, because the next line moves the payload away.
    run_.trace.runtime_step(payload);
    append_step(run_.steps, "runtime.step", "track_tick", std::move(payload));
  }

  // The keys every report without a chosen candidate shares.
  nlohmann::json bare_report(const AttemptContext& attempt, Point32 centre, const EdgeRect& bounds) const {
    return {{"anchor", {{"x", centre.x}, {"y", centre.y}}},
            {"attempt", attempt.attempt},
            {"chosen_reason", miss_reason_.value_or("no_valid_target")},
            {"effective_threshold", float_json(task_.threshold)},
            {"fallback_stage", 0},
            {"mode", mode_text(task_.mode)},
            {"phase", "LocateTarget"},
            {"retry_count", retry_count_},
            {"safe_rect", rect_json(bounds)},
            {"selected_by_vote", false},
            {"step", "LocateTargetChosen"}};
  }

  void write_report(nlohmann::json payload) {
    run_.trace.runtime_step(payload);
    append_step(run_.steps, "runtime.step", "locate_target_chosen", std::move(payload));
  }

  // There is no point to test, so the gate is filled from the selection's counts. No candidate
  // inside gives "outside_search_rect"; three inside but none valid gives "low_conf"; valid ones
  // that were still not chosen give "ok". Nothing is clicked in any of these cases.
  ClickGate report_nothing_chosen(const AttemptContext& attempt, const AttemptSelection& s, Point32 centre,
                                  const EdgeRect& bounds) {
    ClickGate gate;
    gate.inside_window = true;
    gate.inside_search_rect = s.inside_count > 0;
    gate.confidence_ok = !s.valid.empty();
    gate.reason = !gate.inside_search_rect ? "outside_search_rect" : !gate.confidence_ok ? "low_conf" : "ok";
    nlohmann::json payload = bare_report(attempt, centre, bounds);
    payload["candidates_considered"] = s.valid.size();
    payload["candidates_in_safe_rect"] = s.inside_count;
    payload["candidates_source"] = s.candidates_source;
    payload["locate_coord_space"] = "screen";
    payload["safe_rect_fallback"] = s.safe_rect_fallback;
    payload["selection_rule"] = s.selection_rule;
    payload["selection_strategy"] = "nearest_to_anchor";
    payload.update(ungated_report_json(gate, task_));
    write_report(std::move(payload));
    return gate;
  }

  // For a tick whose locate step returned an error: the counts are fixed at 0 and the reason at
  // "low_conf", while the error's own code appears as chosen_reason.
  void report_no_result(const AttemptContext& attempt, Point32 centre, const EdgeRect& bounds) {
    ClickGate gate;
    gate.inside_window = true;
    gate.inside_search_rect = true;
    gate.confidence_ok = false;
    gate.reason = "low_conf";
    nlohmann::json payload = bare_report(attempt, centre, bounds);
    payload["candidates_considered"] = 0;
    payload["candidates_in_safe_rect"] = 0;
    payload["candidates_source"] = "none";
    payload["safe_rect_fallback"] = false;
    payload["selection_rule"] = "no_candidates";
    payload["selection_strategy"] = "none";
    payload.update(ungated_report_json(gate, task_));
    write_report(std::move(payload));
  }

  // Only the most recent entries stay; the count of those dropped goes to the outcome.
  void keep_steps_bounded() {
    auto& steps = run_.steps;
    // Trims only at twice the bound, so the entries are not shifted on every tick: 1023 stay as
    // they are, 1024 lose the oldest 512. Between trims the list may thus exceed the bound.
    if (steps.size() < 2 * kTrackingStepsKept) return;
    const std::size_t drop = steps.size() - kTrackingStepsKept;
    steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(drop));
    dropped_ += drop;
  }

  TrackingEnd end(RunStatus status, std::string reason, std::optional<RuntimeTaskError> error,
                  std::uint32_t attempts) {
    return {status, std::move(reason), std::move(error), attempts, retry_count_, last_error_, dropped_};
  }

  TrackingEnd stopped(std::uint32_t attempts) { return end(RunStatus::Aborted, "user_stop", std::nullopt, attempts); }

  // The tick that failed is counted. last_error_ must be set before end() copies it into the
  // result.
  TrackingEnd failed(const RuntimeTaskError& error) {
    last_error_ = error_code(error);
    return end(RunStatus::Failed, *last_error_, error, inc(attempts_));
  }

  Run& run_;
  const RuntimeTask& task_;
  RunEnvironment::Clock::time_point start_;
  std::optional<Point32> centre_;
  // Back to 0 only after a successful click; finding a candidate is not enough.
  std::uint32_t miss_streak_ = 0;
  std::uint32_t retry_count_ = 0;
  std::uint64_t tick_idx_ = 0;
  std::uint32_t attempts_ = 0;
  // One entry per clicked cell; a repeat click overwrites the time, and entries are not removed
  // during the run.
  HitMap hits_;
  VoteState votes_;
  std::optional<std::string> miss_reason_;
  // Not cleared by a later click, so the result carries the latest error even if the run recovered
  // from it.
  std::optional<std::string> last_error_;
  std::uint64_t dropped_ = 0;
  // Only files in the captures folder are the run's own to remove.
  std::optional<std::filesystem::path> captures_ = [] {
    auto dir = screen::capture_dir();
    return dir ? std::optional(*dir) : std::nullopt;
  }();
};

}  // namespace

// Works on a second Run because the environment is changed for tracking only. The caller's step
// list is empty while the loop runs, and entries from before tracking count toward the bound and
// can be dropped too.
TrackingEnd run_tracking(Run& run, RunEnvironment::Clock::time_point start) {
  // Every tick searches again for the same templates with buffers of the same sizes: the templates
  // are decoded once and the buffers reused, not mapped anew.
  const matcher::KeepFreedMemory reuse_search_buffers;
  matcher::ReuseDecodedFiles reuse_templates;
  // Every tick resolves its templates, which asks for the system DPI: a round trip to the X server
  // each time, for a value the desktop keeps for the whole session. The run reads it once.
  RunEnvironment env = run.env;
  // The function keeps the value inside itself and asks on first use. It holds a copy of the run's
  // original reader, so replacing the member does not make it call itself.
  env.system_dpi = [read = run.env.system_dpi, dpi = std::optional<std::uint32_t>()]() mutable {
    if (!dpi) dpi = read();
    return *dpi;
  };
  Run ticks(run.task, env, run.trace.app());
  // Points to a local declared earlier than ticks, which is therefore destroyed after it.
  ticks.decoded_templates = &reuse_templates;
  ticks.steps = std::move(run.steps);
  TrackingEnd end = Tracker(ticks, start).run();
  // Taken back only after the loop has returned, together with the click announcement state, so
  // the caller carries on from where tracking ended.
  run.steps = std::move(ticks.steps);
  run.clicks_announced = ticks.clicks_announced;
  return end;
}

}  // namespace velto::runtime
