/*
 * Assembles the JSON side of a locating call from small builders that nest. build_diagnostics
 * starts from the object of early_diagnostics and extends it, so a failure before the match and
 * one after it share the same base keys. The list, candidate, gate and hue builders supply the
 * inner values. The functions only read their arguments and keep no state, so they can be called
 * in any order.
 */
#include "tools/builtins/locate_target/locate_report.h"

#include <cmath>

namespace velto::tools::locate_target {
namespace {

nlohmann::json offset_json(const LocateArgs& args) {
  // Null keeps "no offset was given" apart from an explicit offset of zero, which is written as
  // {"x":0,"y":0}.
  if (!args.offset_given) return nullptr;
  return {{"x", args.dx}, {"y", args.dy}};
}

}  // namespace

nlohmann::json float_json(float value) {
  // The check puts null into the object itself, so code that reads the value before it is written
  // out sees null too, not a NaN held as a number.
  if (!std::isfinite(value)) return nullptr;
  // Widening keeps the exact single-precision value: 0.75 stays 0.75, while 0.1 becomes
  // 0.10000000149011612.
  return static_cast<double>(value);
}

nlohmann::json LocateRect::to_json() const { return {{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

nlohmann::json early_diagnostics(const LocateArgs& args) {
  // The double braces matter: {{"ref", x}} is an object with one key, whereas {"ref", x} would
  // become an array of two strings.
  return {
      {"method", "opencv.native"},
      {"threshold", float_json(args.threshold)},
      {"coord_space", "screen"},
      {"offset_applied", offset_json(args)},
      {"image", {{"ref", args.image_ref}}},
      {"template", {{"id", args.template_id}}},
  };
}

nlohmann::json build_diagnostics(const LocateArgs& args, const TemplateMatch& match,
                                 const std::optional<TargetCandidate>& selected,
                                 const std::optional<ColorGateReport>& report) {
  nlohmann::json diagnostics = early_diagnostics(args);
  diagnostics["best"] = {{"score", float_json(match.score)}, {"scale", float_json(match.scale)},
                         {"x", match.x},                     {"y", match.y},
                         {"w", match.width},                 {"h", match.height}};
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  nlohmann::json scales = nlohmann::json::array();
  for (float scale : match.scales_tried) scales.push_back(float_json(scale));
  diagnostics["scales_tried"] = std::move(scales);
  diagnostics["topk"] = topk_json(match);
  // Assignment replaces the whole "image" object of the early diagnostics and does not merge into
  // it, so "ref" has to be given again here, as "id" is for "template" below.
  diagnostics["image"] = {{"w", match.image_width}, {"h", match.image_height}, {"ref", args.image_ref}};
  diagnostics["template"] = {{"id", args.template_id}, {"w", match.template_width}, {"h", match.template_height}};
  // Without a selection or a report the key is left out altogether; it is not written as null.
  if (selected) diagnostics["selected"] = candidate_json(*selected);
  if (report) diagnostics["color_gate"] = gate_report_json(*report);
  return diagnostics;
}

LocateFailure failure_with_diagnostics(const LocateArgs& args, const TemplateMatch& match, std::string code) {
  return {std::move(code), match.score, match.scale, build_diagnostics(args, match, std::nullopt, std::nullopt)};
}

nlohmann::json topk_json(const TemplateMatch& match) {
  nlohmann::json list = nlohmann::json::array();
  for (const MatchCandidate& c : match.candidates) {
    list.push_back({{"score", float_json(c.score)},
                    {"scale", float_json(c.scale)},
                    {"x", c.x},
                    {"y", c.y},
                    {"w", c.width},
                    {"h", c.height}});
  }
  return list;
}

nlohmann::json candidate_json(const TargetCandidate& c) {
  return {{"x", c.x}, {"y", c.y}, {"w", c.w}, {"h", c.h}, {"score", float_json(c.score)},
          {"scale", float_json(c.scale)}, {"source", c.source}};
}

nlohmann::json gate_report_json(const ColorGateReport& report) {
  // "hue_delta" is in every report, null when there was nothing to compare, while "template",
  // "patch" and "candidate" below appear only when they hold a value. Both arms of the conditional
  // must be JSON values for it to compile.
  nlohmann::json out = {
      {"enabled", report.enabled},
      {"applied", report.applied},
      {"passed", report.passed},
      {"reason", report.reason},
      {"hue_delta", report.hue_delta ? float_json(*report.hue_delta) : nlohmann::json(nullptr)},
      {"max_hue_delta", float_json(report.settings.max_hue_delta)},
      {"min_saturation", float_json(report.settings.min_saturation)},
      {"min_value", float_json(report.settings.min_value)},
      {"min_coverage", float_json(report.settings.min_coverage)},
  };
  if (report.template_stats) out["template"] = hue_stats_json(*report.template_stats);
  if (report.patch) out["patch"] = hue_stats_json(*report.patch);
  if (report.candidate) out["candidate"] = candidate_json(*report.candidate);
  return out;
}

nlohmann::json hue_stats_json(const HueStats& stats) {
  return {{"hue", float_json(stats.hue)},
          {"saturation", float_json(stats.saturation)},
          {"value", float_json(stats.value)},
          {"coverage", float_json(stats.coverage)}};
}

}  // namespace velto::tools::locate_target
