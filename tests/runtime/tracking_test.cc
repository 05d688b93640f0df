/*
 * Tests target tracking from its single steps up to whole runs. The search rectangle, capture
 * region, click gate and vote pruning are called directly with tables of numbers; the loop tests
 * run a task in a ScriptedWorld whose tools can be replaced by lambdas. In such a run a capture
 * fixes the region, the locate script answers, and a hit must pass the gate to be clicked and
 * become the next centre. Results are read back from logged payloads, the outcome and the world's
 * recorded calls. Misses do not end a run, so a test needs a stop, a time limit or a fatal error.
 */
#include "runtime/tracking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include <unistd.h>

#include "runtime/runtime_flags.h"
#include "runtime/voting.h"
#include "screen/capture_folder.h"
#include "runtime_fixture.h"

namespace velto::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Finished;
using testing::located;
using testing::RecordingEmitter;
using testing::run_logged;
using testing::ScriptedWorld;

// ---------------------------------------------------------------- search rectangle and capture

struct SearchCase {
  const char* name;
  screen::WindowRect window;
  // Divided by fallback_after_miss, rounding down, this gives the number of doublings of the
  // radius: 5 misses at 3 a step is 1, 6 is 2.
  std::uint32_t miss_streak;
  std::optional<Point32> centre;
  std::int32_t radius_px;
  std::uint32_t fallback_after_miss;
  // In the cases without misses, an anchor that has a size and overlaps the window sets the area:
  // the anchor widened by 64 px on each side, so x 100 and width 40 become x 36 and width 168.
  std::optional<config::CaptureRect> anchor;
  SearchRect expected;
};

// A square that crosses a window edge is shifted, not cut: centre x 990 with radius 50 spans 940
// to 1040, so it moves to 900 to 1000. A window smaller than the square, or one whose edge
// saturates, does reduce its size. The case of 48 misses at 2 a step asks for 24 doublings of 180,
// which is beyond the 32-bit range, so the growth must be limited before it overflows.
TEST(TrackingSearchRectTest, FollowsTheCentreAndWidensAfterMisses) {
  const screen::WindowRect w{0, 0, 1000, 800};
  const SearchCase cases[] = {
      {"no centre, no misses: whole window", w, 0, std::nullopt, 50, 3, std::nullopt, {0, 0, 1000, 800}},
      {"no centre after misses: whole window", w, 4, std::nullopt, 50, 3, std::nullopt, {0, 0, 1000, 800}},
      {"square of 2 x radius around the centre", w, 0, Point32{500, 400}, 50, 3, std::nullopt, {450, 350, 100, 100}},
      {"misses below one step keep the square", w, 2, Point32{500, 400}, 50, 3, std::nullopt, {450, 350, 100, 100}},
      {"three misses double it", w, 3, Point32{500, 400}, 50, 3, std::nullopt, {400, 300, 200, 200}},
      {"five misses still one doubling", w, 5, Point32{500, 400}, 50, 3, std::nullopt, {400, 300, 200, 200}},
      {"six misses double twice", w, 6, Point32{500, 400}, 50, 3, std::nullopt, {300, 200, 400, 400}},
      {"0 misses per step behaves as 1", w, 1, Point32{500, 400}, 50, 0, std::nullopt, {400, 300, 200, 200}},
      {"a long streak covers the window", {0, 0, 1920, 1080}, 48, Point32{960, 540}, 180, 2, std::nullopt,
       {0, 0, 1920, 1080}},
      {"a streak past the cap stays whole", w, std::numeric_limits<std::uint32_t>::max(), Point32{10, 10}, 50, 1,
       std::nullopt, {0, 0, 1000, 800}},
      {"near the right edge: moved left, full width", w, 0, Point32{990, 400}, 50, 3, std::nullopt,
       {900, 350, 100, 100}},
      {"near the bottom edge: moved up", w, 0, Point32{500, 799}, 50, 3, std::nullopt, {450, 700, 100, 100}},
      {"centre left of the window: starts at its edge", w, 0, Point32{-50, 400}, 50, 3, std::nullopt,
       {0, 350, 100, 100}},
      {"centre above the window", w, 0, Point32{500, -500}, 50, 3, std::nullopt, {450, 0, 100, 100}},
      {"window narrower than the square", {0, 0, 60, 800}, 0, Point32{30, 400}, 50, 3, std::nullopt,
       {0, 350, 60, 100}},
      {"radius 0 is 1: a 2 x 2 square", w, 0, Point32{500, 400}, 0, 3, std::nullopt, {499, 399, 2, 2}},
      {"negative radius is 1", w, 0, Point32{500, 400}, -7, 3, std::nullopt, {499, 399, 2, 2}},
      {"usable anchor: its neighbourhood", w, 0, Point32{120, 120}, 50, 3, config::CaptureRect{100, 100, 40, 40},
       {36, 36, 168, 168}},
      {"anchor neighbourhood clipped by the window", w, 0, Point32{20, 20}, 50, 3, config::CaptureRect{0, 0, 40, 40},
       {0, 0, 104, 104}},
      {"anchor after misses: the square around the centre", w, 1, Point32{500, 400}, 50, 1,
       config::CaptureRect{100, 100, 40, 40}, {400, 300, 200, 200}},
      {"anchor without width: square around its centre", w, 0, Point32{100, 120}, 50, 3,
       config::CaptureRect{100, 100, 0, 40}, {50, 70, 100, 100}},
      {"anchor off the window: square fitted into it", {2000, 0, 800, 600}, 0, Point32{120, 120}, 50, 3,
       config::CaptureRect{100, 100, 40, 40}, {2000, 70, 100, 100}},
      // The window's right edge saturates: the square is cut there instead of wrapping round.
      {"window at the top of the coordinate range", {std::numeric_limits<std::int32_t>::max() - 100, 0, 200, 200}, 0,
       Point32{std::numeric_limits<std::int32_t>::max() - 10, 100}, 50, 3, std::nullopt,
       {std::numeric_limits<std::int32_t>::max() - 60, 50, 60, 100}},
  };
  for (const auto& c : cases) {
    RuntimeTask task;
    task.tracking_local_radius_px = c.radius_px;
    task.tracking_fallback_after_miss = c.fallback_after_miss;
    task.anchor_rect = c.anchor;
    const SearchRect got = tracking_search_rect(c.window, c.miss_streak, c.centre, SearchParams::from_task(task));
    EXPECT_EQ(got, c.expected) << c.name << ": got " << got.x << "," << got.y << " " << got.w << "x" << got.h;
  }
}

TEST(TrackingSearchRectTest, CaptureRegionIsRelativeToTheWindowAndFailsWithoutOverlap) {
  const screen::WindowRect window{100, 200, 800, 600};
  // The region is relative to the window, for the capture; the origin is in screen coordinates, to
  // map what is found back. Here 150 - 100 = 50 and 260 - 200 = 60, while the origin stays (150,
  // 260).
  auto inside = tracking_capture_region(window, {150, 260, 100, 120});
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->region.x, 50);
  EXPECT_EQ(inside->region.y, 60);
  EXPECT_EQ(inside->region.w, 100);
  EXPECT_EQ(inside->region.h, 120);
  EXPECT_EQ(inside->origin.x, 150);
  EXPECT_EQ(inside->origin.y, 260);

  // A search rectangle reaching past the window is cut at its edges, and the origin follows the cut.
  auto clipped = tracking_capture_region(window, {50, 150, 100, 100});
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->region.x, 0);
  EXPECT_EQ(clipped->region.y, 0);
  EXPECT_EQ(clipped->region.w, 50);
  EXPECT_EQ(clipped->region.h, 50);
  EXPECT_EQ(clipped->origin.x, 100);
  EXPECT_EQ(clipped->origin.y, 200);

  // Each rectangle only touches the window: the first ends at x 100 and y 200, where the window
  // begins, the second starts at 900, its right edge, the third at 800, its bottom edge. Far edges
  // are exclusive, so the overlap is empty and the call fails instead of asking for a capture of
  // no size.
  for (SearchRect outside : {SearchRect{0, 0, 100, 200}, SearchRect{900, 200, 10, 10}, SearchRect{100, 800, 5, 5}}) {
    auto failed = tracking_capture_region(window, outside);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, RuntimeTaskError::Kind::ScreenCapture);
    EXPECT_EQ(failed.error().text, "REGION_OOB");
  }
}

// ---------------------------------------------------------------- click gate

struct GateCase {
  const char* name;
  std::int32_t x, y;
  float confidence;
  std::uint64_t cooldown_ms;
  // Side of a cell in pixels; values below 1 act as 1. Coordinates are divided rounding down, so
  // -101 at 20 lies in cell -6, and -1 lies in cell -1, apart from cell 0.
  std::int32_t grid_px;
  std::uint64_t now_ms;
  std::string reason;
  HitCell cell;
  // The time recorded for the cell, if there is one. It is expected whatever the verdict, as in
  // the case below the threshold that still reports 1000.
  std::optional<std::uint64_t> last_hit;
};

// The order of the checks is window, search rectangle, confidence, then dedup, and the reason
// names the first that fails; several cases break two rules at once to pin that. Cell and last hit
// are filled in either way. With a hit at 1000 and a cooldown of 500, 1499 is 499 ms later and
// held back, 1500 is let through. A clock behind the hit counts as no time passed, where an
// unsigned subtraction would wrap to a huge value and let the click out.
TEST(TrackingClickGateTest, ReasonsInOrderAndTheDedupGrid) {
  const screen::WindowRect window{-100, -100, 300, 300};  // x and y from -100 to 199
  const SearchRect search{-50, -50, 150, 150};             // -50 to 99
  HitMap hits{{HitCell{1, 1}, 1000}, {HitCell{-1, -1}, 1000}};
  // Every ordered comparison with NaN is false, so a test written as confidence < threshold would
  // let it pass; the case expects low_conf.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const GateCase cases[] = {
      {"first click in a cell", 70, 70, 0.9f, 500, 20, 1200, "ok", {3, 3}, std::nullopt},
      {"right window edge is outside", 200, 50, 0.9f, 500, 20, 1200, "outside_window", {10, 2}, std::nullopt},
      {"bottom window edge is outside", 50, 200, 0.9f, 500, 20, 1200, "outside_window", {2, 10}, std::nullopt},
      {"window wins over search rect", -101, 0, 0.2f, 500, 20, 1200, "outside_window", {-6, 0}, std::nullopt},
      {"search rect right edge is outside", 100, 0, 0.9f, 500, 20, 1200, "outside_search_rect", {5, 0}, std::nullopt},
      {"search rect wins over confidence", -60, 0, 0.1f, 500, 20, 1200, "outside_search_rect", {-3, 0},
       std::nullopt},
      {"below threshold", 30, 30, 0.79f, 500, 20, 1200, "low_conf", {1, 1}, 1000},
      {"NaN confidence", 70, 70, nan, 500, 20, 1200, "low_conf", {3, 3}, std::nullopt},
      {"same cell within cooldown", 30, 30, 0.9f, 500, 20, 1200, "dedup", {1, 1}, 1000},
      {"same cell 1 ms short", 39, 20, 0.9f, 500, 20, 1499, "dedup", {1, 1}, 1000},
      {"same cell once cooldown passed", 30, 30, 0.9f, 500, 20, 1500, "ok", {1, 1}, 1000},
      {"last hit later than now counts as 0", 30, 30, 0.9f, 500, 20, 900, "dedup", {1, 1}, 1000},
      {"cooldown 0 never holds back", 30, 30, 0.9f, 0, 20, 1000, "ok", {1, 1}, 1000},
      {"one pixel across the cell border", 19, 30, 0.9f, 500, 20, 1200, "ok", {0, 1}, std::nullopt},
      {"-1 lies in cell -1", -1, -1, 0.9f, 500, 20, 1200, "dedup", {-1, -1}, 1000},
      {"-20 lies in cell -1", -20, -20, 0.9f, 500, 20, 1200, "dedup", {-1, -1}, 1000},
      {"-21 lies in cell -2", -21, -21, 0.9f, 500, 20, 1200, "ok", {-2, -2}, std::nullopt},
      {"grid 0 is one pixel a cell", 1, 1, 0.9f, 500, 0, 1200, "dedup", {1, 1}, 1000},
      {"negative grid is one pixel", 2, 1, 0.9f, 500, -5, 1200, "ok", {2, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    GateInput input{c.x, c.y, c.confidence, window, search, 0.8f, c.cooldown_ms, c.grid_px, c.now_ms};
    const GateVerdict v = tracking_click_gate(input, hits);
    EXPECT_EQ(v.gate.reason, c.reason) << c.name;
    EXPECT_EQ(v.cell, c.cell) << c.name << ": cell " << v.cell.gx << "," << v.cell.gy;
    EXPECT_EQ(v.last_hit_ms, c.last_hit) << c.name;
    EXPECT_EQ(v.passes(), c.reason == "ok") << c.name;
    // cooldown_ok stays true even when the cooldown holds a click back; that shows up in dedup_ok
    // and in the reason.
    EXPECT_TRUE(v.gate.cooldown_ok) << c.name;
    if (c.reason == "dedup") {
      EXPECT_FALSE(v.gate.dedup_ok) << c.name;
    }
    if (c.reason == "ok") {
      EXPECT_TRUE(v.gate.dedup_ok && v.gate.confidence_ok && v.gate.inside_search_rect) << c.name;
    }
  }
}

TEST(TrackingClickGateTest, ReportObjectsCarryTheConfiguredGrid) {
  RuntimeTask task;
  task.click_cooldown_ms = 500;
  task.hit_dedup_grid_px = 0;
  HitMap hits{{HitCell{5, 6}, 40}};
  // The gate gets the raw grid 0 and works with 1 px cells, so (5, 6) falls in cell (5, 6), while
  // the report shows the configured 0. The hit at 40 is 60 ms before now at 100, within the 500 ms
  // cooldown, hence dedup. since_last_click_ms is null all the same.
  const GateVerdict v = tracking_click_gate({5, 6, 0.9f, {0, 0, 10, 10}, {0, 0, 10, 10}, 0.5f, 500, 0, 100}, hits);
  EXPECT_EQ(gate_report_json(v, task),
            (nlohmann::json{{"click_gate",
                             {{"confidence_ok", true}, {"cooldown_ok", true}, {"dedup_ok", false},
                              {"inside_search_rect", true}, {"inside_window", true}, {"reason", "dedup"}}},
                            {"cooldown", {{"cooldown_ms", 500}, {"since_last_click_ms", nullptr}}},
                            {"dedup", {{"last_hit_ms", 40}}},
                            {"hit_key", {{"grid_px", 0}, {"gx", 5}, {"gy", 6}}}}));
}

// ---------------------------------------------------------------- vote pruning

TEST(TrackingVotesTest, StaleClustersOffTheSearchAreaArePruned) {
  // Each accumulate_votes call is one round, and a cluster is idle for the rounds since it last
  // got a vote. Pruning needs both: idle longer than the limit and a centre outside the area.
  // After round 6 clusters 1 and 2 are idle for 5 and stay; after round 7 they are idle for 6, and
  // only cluster 1 lies outside 400 to 1100.
  VoteState votes = VoteState::fresh(10);
  auto at = [](std::int32_t x, std::int32_t y) {
    LocateCandidate c;
    c.cx = x;
    c.cy = y;
    c.confidence = 0.9f;
    return c;
  };
  accumulate_votes(votes, {at(0, 0), at(500, 500)});  // round 1: clusters 1 (0,0) and 2 (500,500)
  for (int i = 0; i < 5; ++i) accumulate_votes(votes, {at(1000, 1000)});  // cluster 3, rounds 2..6
  // Area around (1000, 1000); cluster 1 and 2 idle for 5 rounds.
  prune_stale_clusters(votes, 900, 900, 1100, 1100, 5);
  EXPECT_EQ(votes.clusters.size(), 3u) << "idle for exactly the limit: kept";
  accumulate_votes(votes, {at(1000, 1000)});
  prune_stale_clusters(votes, 400, 400, 1100, 1100, 5);
  ASSERT_EQ(votes.clusters.size(), 2u) << "the idle cluster inside the area stays";
  EXPECT_EQ(votes.clusters[0].cluster_id, 2u);
  EXPECT_EQ(votes.clusters[1].cluster_id, 3u);
  EXPECT_EQ(votes.clusters[1].votes, 6u);
  // (7, 7) is close to where pruned cluster 1 stood, yet it starts cluster 4: a removed cluster
  // gets no further votes and its id stays retired.
  accumulate_votes(votes, {at(7, 7)});
  EXPECT_EQ(votes.clusters.back().cluster_id, 4u) << "ids are never reused";
}

// ---------------------------------------------------------------- the loop

// A target whose 32 x 32 box sits at scripted screen positions, one per tick; the locate tool finds
// it only when the box lies wholly inside the tick's capture region.
struct MovingTarget {
  // Both scripts keep a pointer to this object, so it must stay at its address and outlive the
  // run. A test that scripts one of these tools itself has to do so after constructing the target,
  // as a later script replaces this one.
  explicit MovingTarget(ScriptedWorld& world) {
    world.script("read_screen", [this, &world](const tools::ToolContext&, const nlohmann::json& args) {
      ++tick;
      // The hook runs before the window is looked at, so a test can take the window away or ask
      // for a stop within this very capture.
      if (on_tick) on_tick(tick);
      // The capture measures the window again, as the read_screen tool does, and fails with that
      // measurement's own text when the window is gone.
      if (!world.window) return tools::ToolResult::failed(world.window.error(), 3);
      if (read_error) return tools::ToolResult::failed(*read_error, 3);
      const auto& r = args.at("region");
      const auto& w = *world.window;
      // The region is relative to the window; adding its corner gives screen coordinates, in which
      // the target's positions are set.
      capture = {w.x + r["x"].get<int>(), w.y + r["y"].get<int>(), r["w"].get<int>(), r["h"].get<int>()};
      regions.push_back(capture);
      return tools::ToolResult::succeeded({{"image_ref", "/captures/shot.png"}}, 4);
    });
    world.script("locate_target", [this](const tools::ToolContext&, const nlohmann::json& args) {
      // position is called before the error check, so a test may use it as a hook that runs while
      // locating; it gets the number of the capture just made.
      const auto [x, y] = position(tick);
      if (locate_error) return tools::ToolResult::failed(*locate_error, 2);
      // The offset handed to the locate tool must be the capture's screen corner, or finds in the
      // picture would be mapped to wrong screen points.
      EXPECT_EQ(args["offset"], (nlohmann::json{{"dx", capture.x}, {"dy", capture.y}}));
      if (x < capture.x || y < capture.y || x + 32 > capture.x + capture.w || y + 32 > capture.y + capture.h) {
        return tools::ToolResult::failed("LOCATE_FAILED", 2);
      }
      return located(x, y, confidence);
    });
  }

  // The box's top left corner for a tick; the click goes to its centre, so (300, 400) is clicked
  // at (316, 416).
  std::function<std::pair<int, int>(int)> position = [](int) { return std::pair{300, 400}; };
  std::function<void(int)> on_tick;
  std::optional<std::string> locate_error;
  std::optional<std::string> read_error;
  double confidence = 0.93;
  // Counts captures from 1, while tick_idx in the logged payloads counts from 0.
  int tick = 0;
  SearchRect capture;
  std::vector<SearchRect> regions;
};

// Baseline for the loop tests: with one miss per step each miss doubles the 60 px radius, and
// cooldown 0 lets the gate pass repeated hits in a cell, so a test that wants dedup sets its own
// cooldown.
RuntimeTask tracking_task(const ScriptedWorld& world) {
  RuntimeTask task = world.task();
  task.tracking_enabled = true;
  task.tracking_tick_ms = 80;
  task.tracking_local_radius_px = 60;
  task.tracking_fallback_after_miss = 1;
  task.click_cooldown_ms = 0;
  task.hit_dedup_grid_px = 12;
  task.threshold = 0.8f;
  return task;
}

std::vector<nlohmann::json> payloads_of(const Finished& f, std::string_view step) {
  std::vector<nlohmann::json> out;
  for (const auto& p : f.log_payloads) {
    // value() throws on JSON that is not an object, so the type is tested first.
    if (p.is_object() && p.value("step", "") == step) out.push_back(p);
  }
  return out;
}

// The clicks that reached the tool, in order; a click refused by the window check leaves no entry,
// which the test of a refused click relies on.
std::vector<std::pair<int, int>> clicks(const ScriptedWorld& world) {
  std::vector<std::pair<int, int>> out;
  for (const auto& call : world.calls) {
    if (call.tool == "click") out.emplace_back(call.args["x"].get<int>(), call.args["y"].get<int>());
  }
  return out;
}

// Ticks start at 200 ms and every 80 ms after. The first hit at (316, 416) gives a 120 px square
// ending at x 376, and the target has moved to 400, so the second tick misses. The doubled square
// runs from 196 to 436 and holds the box, which ends at 432. The hit at (416, 416) resets the
// streak, and the fourth square is small again.
TEST(TrackingLoopTest, AMovedTargetIsMissedOnceThenFoundInTheWidenedSquare) {
  ScriptedWorld world;
  MovingTarget target(world);
  target.position = [](int tick) { return tick == 1 ? std::pair{300, 400} : std::pair{400, 400}; };
  world.stop_at(600ms);  // during the pause of the fifth tick
  auto f = run_logged(world, tracking_task(world));

  // Window (100, 200, 800, 600), no anchor: the first tick searches the whole window.
  EXPECT_EQ(clicks(world), (std::vector<std::pair<int, int>>{{316, 416}, {416, 416}, {416, 416}, {416, 416}}))
      << "cooldown 0 clicks the same cell on every tick";
  ASSERT_EQ(target.regions.size(), 5u);
  EXPECT_EQ(target.regions[0], (SearchRect{100, 200, 800, 600}));
  EXPECT_EQ(target.regions[1], (SearchRect{256, 356, 120, 120})) << "square around the first click";
  EXPECT_EQ(target.regions[2], (SearchRect{196, 296, 240, 240})) << "one miss doubles it";
  EXPECT_EQ(target.regions[3], (SearchRect{356, 356, 120, 120})) << "back to the small square at the new hit";

  const auto ticks = payloads_of(f, "TrackTick");
  ASSERT_EQ(ticks.size(), 5u);
  // The threshold is a float widened to double, which is not the double 0.8, so the expected value
  // is built the same way.
  EXPECT_EQ(ticks[0], (nlohmann::json{{"effective_threshold", static_cast<double>(0.8f)},
                                      {"miss_streak", 0},
                                      {"phase", "TrackTick"},
                                      {"search_rect", {{"h", 600}, {"w", 800}, {"x", 100}, {"y", 200}}},
                                      {"step", "TrackTick"},
                                      {"tick_idx", 0},
                                      {"tracking", {{"fallback_after_miss", 1}, {"local_radius_px", 60}, {"tick_ms", 80}}},
                                      {"window_rect", {{"h", 600}, {"w", 800}, {"x", 100}, {"y", 200}}}}));
  std::vector<int> streaks, indices;
  for (const auto& t : ticks) {
    streaks.push_back(t["miss_streak"].get<int>());
    indices.push_back(t["tick_idx"].get<int>());
  }
  // A tick's entry is written before its search, so the miss of the second tick shows up in the
  // third.
  EXPECT_EQ(streaks, (std::vector<int>{0, 0, 1, 0, 0}));
  EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 3, 4}));

  const auto reports = payloads_of(f, "LocateTargetChosen");
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[0]["click_gate"]["reason"], "ok");
  EXPECT_EQ(reports[0]["anchor"], (nlohmann::json{{"x", 500}, {"y", 500}})) << "the search rectangle's centre";
  EXPECT_EQ(reports[0]["locate_coord_space"], "screen");
  // 316 / 12 is 26.3 and 416 / 12 is 34.7, rounded down to cell (26, 34).
  EXPECT_EQ(reports[0]["hit_key"], (nlohmann::json{{"grid_px", 12}, {"gx", 26}, {"gy", 34}}));
  EXPECT_EQ(reports[0]["dedup"]["last_hit_ms"], nullptr);
  EXPECT_EQ(reports[0]["selection_strategy"], "nearest_to_anchor");
  EXPECT_EQ(reports[0]["chosen_candidate"]["distance_sq"], 184 * 184 + 84 * 84);
  // The miss: the third report form, no locate result.
  EXPECT_EQ(reports[1]["chosen_reason"], "LOCATE_FAILED");
  EXPECT_EQ(reports[1]["candidates_source"], "none");
  EXPECT_EQ(reports[1]["selection_rule"], "no_candidates");
  EXPECT_EQ(reports[1]["click_gate"]["reason"], "low_conf");
  EXPECT_EQ(reports[1]["hit_key"], nullptr);
  EXPECT_FALSE(reports[1].contains("locate_coord_space"));
  EXPECT_EQ(reports[1]["safe_rect"], (nlohmann::json{{"h", 120}, {"w", 120}, {"x", 256}, {"y", 356}}));
  EXPECT_EQ(reports[1]["anchor"], (nlohmann::json{{"x", 316}, {"y", 416}})) << "the last hit";
  EXPECT_EQ(reports[2]["retry_count"], 1);
  EXPECT_EQ(reports[2]["attempt"], 3);
  EXPECT_EQ(reports[3]["retry_count"], 0) << "a hit resets the count";
  EXPECT_EQ(reports[4]["dedup"]["last_hit_ms"], 440) << "reported, though cooldown 0 holds nothing back";

  EXPECT_EQ(f.outcome.status, RunStatus::Aborted);
  EXPECT_EQ(f.outcome.final_action, NextAction::abort("user_stop"));
  EXPECT_EQ(f.outcome.attempts, 5u);
  EXPECT_FALSE(f.outcome.chosen);
  EXPECT_EQ(f.result["status"], "Aborted");
  EXPECT_EQ(f.result["stop_reason"], "user_stop");
  EXPECT_EQ(f.result["retry_count"], 0);
  EXPECT_EQ(f.result["last_error"], "LOCATE_FAILED") << "kept through the later clicks";
  EXPECT_FALSE(f.result.contains("chosen_candidate") && !f.result["chosen_candidate"].is_null());
  EXPECT_EQ(std::count(f.log_events.begin(), f.log_events.end(), "decision.invoke"), 0);
}

// The hit at 200 frees its cell at 700. The tick at 680 is 480 ms later and still held back, the
// one at 760 clicks. A held-back tick must not renew the recorded time: with ticks 80 ms apart the
// cooldown would then never run out. last_hit_ms staying at 200 shows that it does not.
TEST(TrackingLoopTest, ASecondClickInTheSameCellWaitsForTheCooldown) {
  ScriptedWorld world;
  MovingTarget target(world);
  world.stop_at(840ms);  // end of the eighth tick's pause
  RuntimeTask task = tracking_task(world);
  task.click_cooldown_ms = 500;
  auto f = run_logged(world, task);

  std::vector<std::string> reasons;
  for (const auto& r : payloads_of(f, "LocateTargetChosen")) reasons.push_back(r["click_gate"]["reason"]);
  // Ticks start at 200, 280, ..., 760 ms of the run; the first click is at 200.
  EXPECT_EQ(reasons, (std::vector<std::string>{"ok", "dedup", "dedup", "dedup", "dedup", "dedup", "dedup", "ok"}));
  EXPECT_EQ(clicks(world), (std::vector<std::pair<int, int>>{{316, 416}, {316, 416}}));
  const auto reports = payloads_of(f, "LocateTargetChosen");
  EXPECT_EQ(reports[6]["dedup"]["last_hit_ms"], 200);
  EXPECT_EQ(reports[6]["click_gate"]["dedup_ok"], false);
  EXPECT_EQ(reports[7]["dedup"]["last_hit_ms"], 200);
  // A held-back tick is a miss: the search widens around the last hit.
  const auto ticks = payloads_of(f, "TrackTick");
  EXPECT_EQ(ticks[2]["miss_streak"], 1);
  EXPECT_EQ(f.result["last_error"], nullptr) << "a gate is no error";
}

// The overlay clears what its ripples leave once the run has no more to come.
TEST(TrackingLoopTest, ARunThatClickedTwiceEndsItsClickEffectsOnceAfterBoth) {
  ScriptedWorld world;
  MovingTarget target(world);
  world.stop_at(840ms);
  RuntimeTask task = tracking_task(world);
  task.click_cooldown_ms = 500;
  RecordingEmitter pages;
  run_logged(world, task, &pages);
  ASSERT_EQ(clicks(world).size(), 2u);
  std::vector<std::string> effects;
  // The prefix matches click_fx_end too, so the order of both kinds is checked and an extra end
  // event would show.
  for (const auto& [event, body] : pages.records()) {
    if (event.starts_with("click_fx")) effects.push_back(event);
  }
  EXPECT_EQ(effects, (std::vector<std::string>{"click_fx", "click_fx", "click_fx_end"}));
}

TEST(TrackingLoopTest, AValidCandidateOffTheSearchRectOrWindowIsNotClicked) {
  struct Case {
    const char* name;
    std::int32_t box_x, box_y;
    std::string reason;
  };
  // The anchor (400, 400, 40, 40) keeps the search at (336, 336, 168, 168).
  for (const Case& c : {Case{"inside the window only", 150, 250, "outside_search_rect"},
                        Case{"outside the window", 20, 30, "outside_window"}}) {
    ScriptedWorld world;
    // Answers with a fixed box whatever was captured, where MovingTarget would report a miss for a
    // box outside the region.
    world.script("locate_target",
                 [&c](const tools::ToolContext&, const nlohmann::json&) { return located(c.box_x, c.box_y, 0.95); });
    world.stop_at(280ms);
    RuntimeTask task = tracking_task(world);
    task.anchor_rect = config::CaptureRect{400, 400, 40, 40};
    auto f = run_logged(world, task);
    // Centres are 16 px in from the box corner: (166, 266) is in the window (100, 200, 800, 600)
    // but left of 336, and (36, 46) is outside both. The candidate is valid by confidence, so it
    // is chosen as a fallback, and the gate is what stops the click.
    const auto reports = payloads_of(f, "LocateTargetChosen");
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(reports[0]["safe_rect"], (nlohmann::json{{"h", 168}, {"w", 168}, {"x", 336}, {"y", 336}})) << c.name;
    EXPECT_EQ(reports[0]["anchor"], (nlohmann::json{{"x", 420}, {"y", 420}})) << c.name;
    EXPECT_EQ(reports[0]["chosen_reason"], "fallback_best") << c.name;
    EXPECT_EQ(reports[0]["safe_rect_fallback"], true) << c.name;
    EXPECT_EQ(reports[0]["click_gate"]["reason"], c.reason) << c.name;
    EXPECT_EQ(reports[0]["click_gate"]["inside_search_rect"], false) << c.name;
    EXPECT_TRUE(clicks(world).empty()) << c.name;
  }
}

// With max_retry 3 the decision turns to Abort on the fourth tick, but the loop does not act on
// it: the fifth tick still runs, and the stop at 600 ms ends the run with five misses counted.
TEST(TrackingLoopTest, CandidatesWithoutAValidOneAreReportedAndTheRunGoesOn) {
  ScriptedWorld world;
  // The ranked list holds only a weak match, so no candidate passes the threshold.
  world.script("locate_target", [](const tools::ToolContext&, const nlohmann::json&) {
    // 0.93 belongs to the tool's own result; the list's 0.5 entry is what gets judged, and it is
    // below the threshold of 0.8.
    return located(300, 400, 0.93,
                   nlohmann::json::array({{{"confidence", 0.5}, {"rect", {{"x", 10}, {"y", 10}, {"w", 32}, {"h", 32}}}}}));
  });
  world.stop_at(600ms);  // five ticks
  RuntimeTask task = tracking_task(world);
  task.max_retry = 3;
  auto f = run_logged(world, task);

  std::vector<std::string> results;
  for (std::size_t i = 0; i < f.log_events.size(); ++i) {
    if (f.log_events[i] == "decision.multi.result") results.push_back(f.log_payloads[i]["result"]);
  }
  EXPECT_EQ(results, (std::vector<std::string>{"RetryLocate", "RetryLocate", "RetryLocate", "Abort", "Abort"}));
  const auto reports = payloads_of(f, "LocateTargetChosen");
  ASSERT_EQ(reports.size(), 5u);
  for (const auto& r : reports) {
    EXPECT_EQ(r["chosen_reason"], "no_valid_target");
    EXPECT_EQ(r["candidates_considered"], 0);
    EXPECT_EQ(r["candidates_source"], "diagnostics.topk");
    EXPECT_EQ(r["locate_coord_space"], "screen");
    EXPECT_EQ(r["hit_key"], nullptr);
    EXPECT_EQ(r["click_gate"], (nlohmann::json{{"confidence_ok", false}, {"cooldown_ok", true}, {"dedup_ok", true},
                                               {"inside_search_rect", false}, {"inside_window", true},
                                               {"reason", "outside_search_rect"}}));
    EXPECT_FALSE(r.contains("chosen_candidate"));
  }
  EXPECT_TRUE(clicks(world).empty());
  EXPECT_EQ(f.result["status"], "Aborted");
  EXPECT_EQ(f.result["retry_count"], 5);
  EXPECT_EQ(f.result["last_error"], nullptr) << "a gate's reason is not an error";
}

// The target stays put, so each tick adds one vote to the same cluster. With vote_min_votes 3 the
// third tick is the first selected by vote, and a click in between does not start the count
// afresh: the cluster ends at 5.
TEST(TrackingLoopTest, VotesGatherOverTicksAndAStayingTargetWinsFromTheThird) {
  ScriptedWorld world;
  MovingTarget target(world);
  world.stop_at(600ms);
  RuntimeTask task = tracking_task(world);
  task.vote_enabled = true;
  task.vote_min_votes = 3;
  task.vote_radius_px = 10;
  task.click_cooldown_ms = 0;
  auto f = run_logged(world, task);
  const auto reports = payloads_of(f, "LocateTargetChosen");
  ASSERT_EQ(reports.size(), 5u);
  std::vector<bool> by_vote;
  std::vector<int> window_attempts;
  for (const auto& r : reports) {
    by_vote.push_back(r["selected_by_vote"].get<bool>());
    window_attempts.push_back(r["vote_window_attempts"].get<int>());
  }
  EXPECT_EQ(by_vote, (std::vector<bool>{false, false, true, true, true}));
  EXPECT_EQ(window_attempts, (std::vector<int>{1, 2, 3, 4, 5})) << "the vote state is never reset";
  EXPECT_EQ(reports[4]["vote_selected_cluster"]["votes"], 5);
}

struct ExitCase {
  const char* name;
  // Called after the world, the target and the task are built and before the run, so it can change
  // any of them, including replacing a scripted tool.
  std::function<void(ScriptedWorld&, MovingTarget&, RuntimeTask&)> arrange;
  std::string status;
  std::string stop_reason;
  // Ticks that count as tried. A tick ended by an error counts, one cut short by a stop inside its
  // capture does not.
  int attempts;
  nlohmann::json last_error;
  // Misses in a row at the end; an error that ends the run adds none.
  int retry_count;
};

// Stops and the time limit give Aborted without an error in the outcome; fatal errors give Failed
// with one. LOCATE_FAILED and LOCATE_LOW_CONF are misses, TEMPLATE_NOT_FOUND ends the run. The
// time limit is counted from the start of the run, not from the first tick: with 500 ms the ticks
// at 200 to 440 run and the one at 520 does not, so 4 are counted. The stop at 330 lies in the
// pause after the tick at 280, and that tick counts.
TEST(TrackingLoopTest, EveryExitWritesItsOutcome) {
  const ExitCase cases[] = {
      {"stop during a pause counts the paused tick",
       [](ScriptedWorld& w, MovingTarget& t, RuntimeTask&) {
         t.locate_error = "LOCATE_FAILED";
         w.stop_at(330ms);
       },
       "Aborted", "user_stop", 2, "LOCATE_FAILED", 2},
      {"stop seen inside the capture",
       [](ScriptedWorld&, MovingTarget& t, RuntimeTask&) {
         t.on_tick = [](int tick) {
           if (tick == 3) stop_requested_flag().store(true);
         };
       },
       "Aborted", "user_stop", 2, nullptr, 0},
      {"maximum duration, tested at the start of a tick",
       [](ScriptedWorld&, MovingTarget& t, RuntimeTask& task) {
         t.locate_error = "LOCATE_LOW_CONF";
         task.tracking_max_duration_ms = 500;  // ticks start at 200, 280, 360, 440, 520
       },
       "Aborted", "max_duration_exceeded", 4, "LOCATE_LOW_CONF", 4},
      {"locate error that ends the run",
       [](ScriptedWorld&, MovingTarget& t, RuntimeTask&) {
         t.on_tick = [&t](int tick) {
           if (tick == 2) t.locate_error = "TEMPLATE_NOT_FOUND";
         };
       },
       "Failed", "TEMPLATE_NOT_FOUND", 2, "TEMPLATE_NOT_FOUND", 0},
      {"read screen failure",
       [](ScriptedWorld& w, MovingTarget&, RuntimeTask&) {
         w.script("read_screen", [](const tools::ToolContext&, const nlohmann::json&) {
           return tools::ToolResult::failed("READ_SCREEN_FAILED", 1);
         });
       },
       "Failed", "READ_SCREEN_FAILED", 1, "READ_SCREEN_FAILED", 0},
      {"a failed click is only a miss",
       [](ScriptedWorld& w, MovingTarget&, RuntimeTask&) {
         w.script("click", [](const tools::ToolContext&, const nlohmann::json&) {
           return tools::ToolResult::failed("TOOL_CLICK_FAILED", 1);
         });
         w.stop_at(440ms);
       },
       "Aborted", "user_stop", 3, "TOOL_CLICK_FAILED", 3},
  };
  for (const auto& c : cases) {
    ScriptedWorld world;
    MovingTarget target(world);
    RuntimeTask task = tracking_task(world);
    c.arrange(world, target, task);
    auto f = run_logged(world, task);
    EXPECT_EQ(f.result["status"], c.status) << c.name;
    EXPECT_EQ(f.result["stop_reason"], c.stop_reason) << c.name;
    EXPECT_EQ(f.result["attempts"], c.attempts) << c.name;
    EXPECT_EQ(f.outcome.attempts, static_cast<std::uint32_t>(c.attempts)) << c.name;
    EXPECT_EQ(f.result["last_error"], c.last_error) << c.name;
    EXPECT_EQ(f.result["retry_count"], c.retry_count) << c.name;
    EXPECT_EQ(f.result["fallback_stage"], 0) << c.name;
    EXPECT_EQ(f.outcome.final_action, NextAction::abort(c.stop_reason)) << c.name;
    EXPECT_EQ(f.outcome.error.has_value(), c.status == "Failed") << c.name;
    EXPECT_FALSE(f.outcome.chosen) << c.name;
    EXPECT_EQ(std::count(f.log_events.begin(), f.log_events.end(), "runtime.result"), 1) << c.name;
  }
}

// The window goes away at one step of the second tick (the first tick clicked). Wherever that is,
// the run ends as having lost its window; a step that fails while the window is still there keeps
// its own error.
TEST(TrackingLoopTest, AWindowLostAtAnyStepOfATickEndsTheRunAsLost) {
  // The text of a failed measurement. It is not expected in the result: whatever step notices the
  // loss, the reason becomes WINDOW_RECT_UNAVAILABLE.
  const std::expected<screen::WindowRect, std::string> gone = std::unexpected(std::string("CAPTURE_FAILED: GetWindowRect"));
  struct Case {
    const char* name;
    std::function<void(ScriptedWorld&, MovingTarget&)> arrange;
    std::string stop_reason;
    // The tick that noticed the loss counts: 2 when it is seen within the second tick, 3 when the
    // third cannot measure the window.
    int attempts;
    int captures;
    // Clicks the tool received, including one that then failed; a click refused by the window
    // check is not among them.
    int clicks_sent;
  } cases[] = {
      {"in the pause after a click",
       [&](ScriptedWorld& w, MovingTarget& t) {
         w.script("click", [&w, &t, gone](const tools::ToolContext&, const nlohmann::json&) {
           if (t.tick == 2) w.window = gone;
           return tools::ToolResult::succeeded({{"status", "clicked"}}, 1);
         });
       },
       "WINDOW_RECT_UNAVAILABLE", 3, 2, 2},
      {"between measuring it and reading the screen: the capture fails with its own text",
       [&](ScriptedWorld& w, MovingTarget& t) {
         t.on_tick = [&w, gone](int tick) {
           if (tick == 2) w.window = gone;
         };
       },
       "WINDOW_RECT_UNAVAILABLE", 2, 2, 1},
      {"while locating, which finds the target: the click finds no window at its point",
       [&](ScriptedWorld& w, MovingTarget& t) {
         t.position = [&w, gone](int tick) {
           if (tick == 2) {
             w.window = gone;
             w.click_refused = "WINDOW_NOT_FOUND";
           }
           return std::pair{300, 400};
         };
       },
       "WINDOW_RECT_UNAVAILABLE", 2, 2, 1},
      {"while locating, which finds nothing: the next tick cannot measure it",
       [&](ScriptedWorld& w, MovingTarget& t) {
         t.position = [&w, gone](int tick) {
           if (tick == 2) w.window = gone;
           return tick == 2 ? std::pair{-500, -500} : std::pair{300, 400};
         };
       },
       "WINDOW_RECT_UNAVAILABLE", 3, 2, 1},
      {"while the click tool runs",
       [&](ScriptedWorld& w, MovingTarget& t) {
         w.script("click", [&w, &t, gone](const tools::ToolContext&, const nlohmann::json&) {
           if (t.tick < 2) return tools::ToolResult::succeeded({{"status", "clicked"}}, 1);
           w.window = gone;
           return tools::ToolResult::failed("PLATFORM_ERROR", 1);
         });
       },
       "WINDOW_RECT_UNAVAILABLE", 2, 2, 2},
      {"never: a capture error of a window that is there is not hidden",
       [&](ScriptedWorld&, MovingTarget& t) {
         t.on_tick = [&t](int tick) {
           if (tick == 2) t.read_error = "CAPTURE_FAILED: XGetImage";
         };
       },
       "CAPTURE_FAILED: XGetImage", 2, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWorld world;
    MovingTarget target(world);
    c.arrange(world, target);
    // No stop is arranged here, so the run has to end by itself.
    auto f = run_logged(world, tracking_task(world));
    EXPECT_EQ(f.result["status"], "Failed");
    EXPECT_EQ(f.result["stop_reason"], c.stop_reason);
    EXPECT_EQ(f.result["last_error"], c.stop_reason);
    EXPECT_EQ(f.result["locate_error_code"], c.stop_reason);
    EXPECT_EQ(f.result["attempts"], c.attempts);
    ASSERT_TRUE(f.outcome.error);
    EXPECT_EQ(f.outcome.error->kind, RuntimeTaskError::Kind::ScreenCapture);
    EXPECT_EQ(error_code(*f.outcome.error), c.stop_reason);
    const auto called = world.tools_called();
    EXPECT_EQ(std::count(called.begin(), called.end(), "read_screen"), c.captures);
    EXPECT_EQ(std::count(called.begin(), called.end(), "click"), c.clicks_sent);
  }
}

// A window that is there but covered where the target is refuses the click: the tick is a miss,
// and the run goes on.
TEST(TrackingLoopTest, AClickRefusedInAWindowThatIsThereIsAMiss) {
  ScriptedWorld world;
  MovingTarget target(world);
  world.click_refused = "NOT_FOREGROUND";
  world.stop_at(300ms);
  auto f = run_logged(world, tracking_task(world));
  EXPECT_EQ(f.result["status"], "Aborted");
  EXPECT_EQ(f.result["stop_reason"], "user_stop");
  EXPECT_EQ(f.result["last_error"], "NOT_FOREGROUND");
  EXPECT_GE(world.click_checks.size(), 2u);
  EXPECT_TRUE(clicks(world).empty());
}

// ---------------------------------------------------------------- stop against the click

// Pages that take the stop when they hear the click announced (the panic hotkey pressed as the
// click step is about to send it).
class StopOnClickInvoke final : public framework::EventEmitter {
 public:
  // The stop is taken before the event is passed on, so it is in place when the click step comes
  // back from announcing the click. The event is recorded either way.
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override {
    auto body = nlohmann::json::parse(payload_json);
    if (event == "trace-event" && body["event"] == "tool.invoke" && body["payload"]["tool"] == "click") take_stop();
    return pages.emit(event, payload_json);
  }
  RecordingEmitter pages;
};

// A stop taken at the last moment before the click goes out is never followed by it; one taken
// while the click looks at its window (part of the click) lets that click finish and ends the run.
TEST(TrackingLoopTest, AStopTakenAsTheClickGoesOutEndsTheRunWithAtMostThatClick) {
  struct Case {
    const char* name;
    bool during_the_check;
    std::size_t clicks_sent;
    nlohmann::json result;  // of the click's tool.result
  };
  // In the first case nothing was sent, hence cancelled. The second result is executed but not
  // successful: the click went out, and the stop that came meanwhile is reported as ABORTED.
  const Case cases[] = {
      {"before the click is sent", false, 0,
       {{"data", {{"cancelled", true}}}, {"error_code", "CANCELLED"}, {"latency_ms", 0}, {"success", false}, {"tool", "click"}}},
      {"while the click checks its window", true, 1,
       {{"data", {{"executed", true}}}, {"error_code", "ABORTED"}, {"latency_ms", 0}, {"success", false}, {"tool", "click"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWorld world;
    MovingTarget target(world);
    // Inside the click the stop is ordered after it, as the panic hotkey's take_stop() would be.
    if (c.during_the_check) world.on_click_check = [] { stop_requested_flag().store(true); };
    StopOnClickInvoke pages;
    // With the bare recorder the announcement takes no stop, which leaves it to the window check.
    // Both choices record into pages.pages. The cast gives the two pointers, of unrelated types, a
    // common one.
    framework::EventEmitter* emitter = c.during_the_check ? static_cast<framework::EventEmitter*>(&pages.pages) : &pages;
    auto f = run_logged(world, tracking_task(world), emitter);
    EXPECT_EQ(clicks(world).size(), c.clicks_sent);
    EXPECT_EQ(f.result["status"], "Aborted");
    EXPECT_EQ(f.result["stop_reason"], "user_stop");
    EXPECT_EQ(f.result["attempts"], 1);
    std::vector<nlohmann::json> click_results;
    for (std::size_t i = 0; i < f.log_events.size(); ++i) {
      // Keeps click results that carry an error code; the last of them is compared with its
      // latency set to 0, since that time may vary.
      if (f.log_events[i] == "tool.result" && f.log_payloads[i]["tool"] == "click" &&
          f.log_payloads[i]["error_code"] != nullptr) {
        click_results.push_back(f.log_payloads[i]);
      }
    }
    ASSERT_FALSE(click_results.empty());
    auto last = click_results.back();
    last["latency_ms"] = 0;
    EXPECT_EQ(last, c.result);
    for (const auto& [event, body] : pages.pages.records()) EXPECT_FALSE(event.starts_with("click_fx")) << event;
  }
}

TEST(TrackingLoopTest, TheStepListOfALongRunStaysBounded) {
  ScriptedWorld world;
  MovingTarget target(world);
  // A target that drifts across the window, with voting on: clusters keep being made.
  target.position = [](int tick) { return std::pair{150 + (tick * 7) % 600, 250 + (tick * 3) % 400}; };
  RuntimeTask task = tracking_task(world);
  task.vote_enabled = true;
  task.tracking_tick_ms = 1;
  int ticks = 5000;
  // The stop falls in the capture of tick 5000, so 4999 ticks count, while that tick has already
  // written its own track_tick entry with index 4999.
  target.on_tick = [&](int tick) {
    if (tick == ticks) stop_requested_flag().store(true);
  };
  auto env = world.environment();
  RunOutcome outcome = run_runtime_task(task, nullptr, env);
  EXPECT_EQ(outcome.status, RunStatus::Aborted);
  EXPECT_EQ(outcome.attempts, static_cast<std::uint32_t>(ticks - 1));
  EXPECT_LE(outcome.steps.size(), 2 * kTrackingStepsKept);
  EXPECT_GT(outcome.steps_dropped, 0u);
  // The most recent entries are the ones kept: the last tick's own.
  const RuntimeStepRecord* last_tick = nullptr;
  for (const auto& s : outcome.steps) {
    if (s.step == "track_tick") last_tick = &s;
  }
  ASSERT_NE(last_tick, nullptr);
  EXPECT_EQ(last_tick->data["tick_idx"], ticks - 1);
  // Every entry is either kept or counted: each tick wrote track_tick, read_screen, and more.
  EXPECT_GE(outcome.steps.size() + outcome.steps_dropped, static_cast<std::size_t>(3 * ticks));
}

TEST(TrackingLoopTest, TheSystemDpiIsReadOncePerRunAndAfreshByTheNext) {
  ScriptedWorld world;
  MovingTarget target(world);
  RuntimeTask task = tracking_task(world);
  task.tracking_tick_ms = 1;
  auto env = world.environment();
  int reads = 0;
  // Replaces the world's reader to count calls; the environment is shared by both runs, so a value
  // kept from the first would show as 0 reads in the second.
  env.system_dpi = [&] {
    ++reads;
    return world.dpi;
  };
  for (const int run : {1, 2}) {
    reads = 0;
    // The counter and the stop flag are left over from the first run: a counter at 6 would not
    // match the hook again, and a raised flag would end the second run early.
    target.tick = 0;
    target.on_tick = [](int tick) {
      if (tick == 6) stop_requested_flag().store(true);
    };
    stop_requested_flag().store(false);
    RunOutcome outcome = run_runtime_task(task, nullptr, env);
    EXPECT_EQ(outcome.attempts, 5u);
    EXPECT_EQ(reads, 1) << "run " << run << ": once for the run, not once a tick, and not kept from the last run";
  }
}

TEST(TrackingLoopTest, EachTickRemovesItsOwnCaptureAndNoOtherFile) {
  ScriptedWorld world;
  auto captures = screen::capture_dir();
  ASSERT_TRUE(captures) << captures.error();
  // Ticks 1, 2 and 4 capture into the captures folder; tick 3's picture lies elsewhere.
  std::vector<std::filesystem::path> written;
  world.script("read_screen", [&](const tools::ToolContext&, const nlohmann::json&) {
    const std::size_t tick = written.size() + 1;
    // The process id keeps these names apart from those of other test processes using the same
    // folder.
    const auto path = tick == 3 ? std::filesystem::path(world.ref("a.png"))
                                : *captures / ("tracking-test-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(tick) + ".png");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) std::fclose(f);
    written.push_back(path);
    if (tick == 4) stop_requested_flag().store(true);
    return tools::ToolResult::succeeded({{"image_ref", path.string()}}, 4);
  });
  bool present_at_locate = true;
  world.script("locate_target", [&](const tools::ToolContext&, const nlohmann::json& args) {
    // The && keeps an earlier failure: one missing capture in any tick leaves the flag false.
    present_at_locate = present_at_locate && std::filesystem::exists(args["image_ref"].get<std::string>());
    return tools::ToolResult::failed("LOCATE_LOW_CONF", 2);
  });
  RuntimeTask task = tracking_task(world);
  run_logged(world, task);
  ASSERT_EQ(written.size(), 4u);
  EXPECT_TRUE(present_at_locate) << "the locate step reads the capture before it goes";
  EXPECT_FALSE(std::filesystem::exists(written[0]));
  EXPECT_FALSE(std::filesystem::exists(written[1]));
  EXPECT_TRUE(std::filesystem::exists(written[2])) << "not a capture of the run's";
  std::filesystem::remove(written[3]);  // the stop came before tick 4 located
}

}  // namespace
}  // namespace velto::runtime
