/*
 * Runs the search from checked arguments to the final rectangle and click point. locate admits
 * both paths, matches, applies the threshold, and builds a candidate list sorted by score;
 * apply_color_gate then either picks from that list or rejects it, and the winner's box is shifted
 * by the offset. Each step relies on the one before: the gate needs a list that is sorted and not
 * empty, and the failures after the match need its result for their diagnostics. Sums of
 * coordinates are done in 64 bits and clamped at the end.
 */
#include "tools/builtins/locate_target/locate_flow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "matcher/open_image.h"
#include "tools/locate_codes.h"
#include "tools/builtins/locate_target/template_path.h"

namespace velto::tools::locate_target {
namespace {

std::unexpected<LocateFailure> early_failure(const LocateArgs& args, std::string code) {
  return std::unexpected(LocateFailure{std::move(code), std::nullopt, std::nullopt, early_diagnostics(args)});
}

std::unexpected<LocateFailure> failure(const LocateArgs& args, const TemplateMatch& match, std::string code) {
  return std::unexpected(failure_with_diagnostics(args, match, std::move(code)));
}

std::vector<TargetCandidate> candidate_list(const TemplateMatch& match) {
  // The matcher's best goes in first, so a top-k entry with the same box is dropped as the
  // duplicate and the best keeps its source label.
  std::vector<TargetCandidate> list{
      {std::string(kSourceBest), match.x, match.y, match.width, match.height, match.score, match.scale}};
  for (const MatchCandidate& c : match.candidates) {
    const bool same_box = std::ranges::any_of(list, [&](const TargetCandidate& known) {
      return known.x == c.x && known.y == c.y && known.w == c.width && known.h == c.height;
    });
    if (!same_box) list.push_back({std::string(kSourceTopk), c.x, c.y, c.width, c.height, c.score, c.scale});
  }
  // Scores that are not finite must go before the sort, because NaN would break the ordering that
  // the comparison has to provide. This can leave the list empty, which locate checks.
  std::erase_if(list, [](const TargetCandidate& c) { return !std::isfinite(c.score); });
  // Stability keeps the matcher's best ahead of a top-k candidate with an equal score.
  std::ranges::stable_sort(list, [](const TargetCandidate& a, const TargetCandidate& b) { return a.score > b.score; });
  return list;
}

// Degrees between two hues on the circle.
float hue_distance(float a, float b) {
  // The shorter way round: hues 350 and 10 differ by 340 directly, but by 360 - 340 = 20 across
  // zero.
  const float d = std::fabs(a - b);
  return 360.0f - d < d ? 360.0f - d : d;
}

struct Outcome {
  std::string_view reason;
  std::optional<HueStats> patch;
  std::optional<float> hue_delta;
  bool passes() const { return reason == kGateOk; }
};

// The box the gate looks at: at least one pixel each way.
matcher::ImageRect patch_rect(const TargetCandidate& c) { return {c.x, c.y, std::max(c.w, 1), std::max(c.h, 1)}; }

// `patch_pixels` is the candidate's box cut out of the searched image (`cuts`).
Outcome test_candidate(const TargetCandidate& c, const matcher::RgbaCuts& cuts, const RgbaImage& patch_pixels,
                       const HueStats& templ, const ColorGateArgs& gate) {
  const std::int64_t w = std::max(c.w, 1);
  const std::int64_t h = std::max(c.h, 1);
  // The box is tested against the size of the whole searched image, not of the cut. The 64-bit w
  // and h keep the sums from overflowing for a box near the 32-bit limit.
  if (c.x < 0 || c.y < 0 || c.x + w > cuts.width || c.y + h > cuts.height) return {kGatePatchOob, {}, {}};
  auto patch = hue_stats(patch_pixels, std::nullopt, gate.min_saturation, gate.min_value);
  if (!patch) return {kGatePatchNoColor, {}, {}};
  // From here on the patch statistics go into the outcome even when the candidate fails, so that
  // the report can show them. The hue distance is present only once it has been computed.
  if (gate.min_coverage > patch->coverage) return {kGatePatchLowCoverage, patch, {}};
  const float distance = hue_distance(templ.hue, patch->hue);
  // The limit is inclusive: a distance of 20 passes a max_hue_delta of 20.
  return {gate.max_hue_delta >= distance ? kGateOk : kGateHueDelta, patch, distance};
}

struct GateDecision {
  std::optional<TargetCandidate> chosen;  // none: the gate let no candidate through
  ColorGateReport report;
};

// An error means that the template or the image could not be read. A rejection by colour is not an
// error here but a decision with no chosen candidate, whose report says why. Each decision sets
// report.candidate, which locate dereferences after a rejection.
std::expected<GateDecision, LocateFailure> apply_color_gate(const LocateArgs& args, const ImageFolders& folders,
                                                            const matcher::ImageSources& sources,
                                                            const std::filesystem::path& image_path,
                                                            const TemplateMatch& match,
                                                            const std::vector<TargetCandidate>& candidates) {
  const ColorGateArgs& gate = args.color_gate;
  ColorGateReport report;
  report.settings = gate;
  report.enabled = true;
  const TargetCandidate& selected = candidates.front();

  auto template_path = resolve_template_path(args.template_id, folders);
  if (!template_path) return failure(args, match, template_path.error());
  auto templ = matcher::decode_image_rgba(*template_path);
  if (!templ) return failure(args, match, std::string(kTemplateNotFound));

  auto template_stats = hue_stats(*templ, std::nullopt, gate.min_saturation, gate.min_value);
  // A template with too little colour gives nothing to compare, so the gate steps aside and the
  // top candidate stands, marked as passed but not applied. With min_coverage 0.1, a template with
  // 5 coloured pixels out of 100 opaque ones has coverage 0.05 and ends here.
  if (!template_stats || template_stats->coverage < gate.min_coverage) {
    report.reason = template_stats ? kGateTemplateLowCoverage : kGateTemplateNoColor;
    report.applied = false;
    report.passed = true;
    report.template_stats = template_stats;
    report.candidate = selected;
    return GateDecision{selected, std::move(report)};
  }
  report.template_stats = template_stats;

  // Only the candidates' boxes are converted, not the whole screen.
  std::vector<matcher::ImageRect> rects;
  // One rectangle per candidate, in list order and including those below the threshold, because
  // the loop below pairs cuts[i] with candidates[i].
  for (const TargetCandidate& candidate : candidates) rects.push_back(patch_rect(candidate));
  auto image = matcher::open_image_rgba_cuts(image_path, rects, sources);
  if (!image) return failure(args, match, image.error());

  report.applied = true;
  std::optional<std::pair<TargetCandidate, Outcome>> first;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const TargetCandidate& candidate = candidates[i];
    // With threshold 0.75 and scores 0.92, 0.80 and 0.60, only the first two are tested for
    // colour.
    if (candidate.score < args.threshold) continue;
    Outcome outcome = test_candidate(candidate, *image, image->cuts[i], *template_stats, gate);
    // Remembers the highest-scoring candidate that was tested, so that a full rejection reports
    // why that one failed.
    if (!first) first.emplace(candidate, outcome);
    // The list is sorted, so the first that passes has the highest score.
    if (outcome.passes()) {
      report.reason = kGateOk;
      report.passed = true;
      report.hue_delta = outcome.hue_delta;
      report.patch = outcome.patch;
      report.candidate = candidate;
      return GateDecision{candidate, std::move(report)};
    }
  }
  report.passed = false;
  if (!first) {
    report.reason = kGateNoCandidate;
    report.candidate = selected;
  } else {
    report.reason = first->second.reason;
    report.hue_delta = first->second.hue_delta;
    report.patch = first->second.patch;
    report.candidate = first->first;
  }
  return GateDecision{std::nullopt, std::move(report)};
}

// Clamps instead of wrapping: 2147483647 shifted by 10 stays 2147483647.
std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::expected<LocateHit, LocateFailure> locate(const LocateArgs& args, const ImageFolders& folders,
                                               const matcher::ImageSources& sources) {
  // Both paths are settled before anything is matched; when both are bad, the template's error is
  // the one reported.
  auto template_path = resolve_template_path(args.template_id, folders);
  if (!template_path) return early_failure(args, template_path.error());
  // The searched image is data from the caller too: only an image inside the folders is read.
  auto image_path = folders.admit(std::filesystem::path(args.image_ref), sources.held);
  if (!image_path) return early_failure(args, std::string(kImageNotFound));

  auto matched = match_template(image_path->string(), template_path->string(), kLocateScales, sources);
  if (!matched) return early_failure(args, matched.error());
  const TemplateMatch& match = *matched;

  // A score equal to the threshold goes on. So does NaN, since the comparison is then false;
  // candidate_list removes it.
  if (args.threshold > match.score) return failure(args, match, std::string(kLocateLowConf));

  std::vector<TargetCandidate> candidates = candidate_list(match);
  if (candidates.empty()) return failure(args, match, std::string(kLocateFailed));
  TargetCandidate selected = candidates.front();

  std::optional<ColorGateReport> report;
  if (args.color_gate.enabled) {
    auto decision = apply_color_gate(args, folders, sources, *image_path, match, candidates);
    if (!decision) return std::unexpected(std::move(decision.error()));
    if (!decision->chosen) {
      const TargetCandidate& reported = *decision->report.candidate;
      // The score and scale are those of the matcher's best, while the diagnostics describe the
      // candidate that the gate reported, which may be another one.
      return std::unexpected(LocateFailure{std::string(kLocateColorMismatch), match.score, match.scale,
                                           build_diagnostics(args, match, reported, decision->report)});
    }
    selected = *decision->chosen;
    report = std::move(decision->report);
  }

  const std::int64_t w = std::max(selected.w, 1);
  const std::int64_t h = std::max(selected.h, 1);
  std::int64_t x = selected.x;
  std::int64_t y = selected.y;
  // The half is rounded down: x 100 with width 25 gives centre 112. An offset dx of -5 then moves
  // them to 95 and 107, and the size stays the same.
  std::int64_t center_x = x + w / 2;
  std::int64_t center_y = y + h / 2;
  if (args.offset_given) {
    x += args.dx;
    center_x += args.dx;
    y += args.dy;
    center_y += args.dy;
  }
  LocateHit hit;
  hit.rect = {saturate(x), saturate(y), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  hit.center_x = saturate(center_x);
  hit.center_y = saturate(center_y);
  // After the gate this can be lower than match.score, because a better-scoring candidate may have
  // failed on colour.
  hit.score = selected.score;
  hit.scale = selected.scale;
  hit.diagnostics = build_diagnostics(args, match, selected, report);
  return hit;
}

}  // namespace velto::tools::locate_target
