// What locate_target hands out: the records of one locating call (candidates, the colour gate's
// report, the rectangle, hit and failure) and their JSON forms, the diagnostics object that explains
// a match. All objects are run-time objects: keys in byte order, single-precision values widened to
// double (0.8 is written 0.800000011920929), a value that is not finite written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/builtins/locate_target/hue_stats.h"
#include "tools/builtins/locate_target/locate_args.h"
#include "tools/builtins/locate_target/template_match.h"

namespace velto::tools::locate_target {

inline constexpr std::string_view kSourceBest = "best";
inline constexpr std::string_view kSourceTopk = "topk";

struct TargetCandidate {
  std::string source;  // kSourceBest or kSourceTopk
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  float score = 0.0f;
  float scale = 1.0f;
};

// The reasons of a colour gate report.
inline constexpr std::string_view kGateOk = "ok";
inline constexpr std::string_view kGateHueDelta = "hue_delta";
inline constexpr std::string_view kGatePatchOob = "patch_oob";
inline constexpr std::string_view kGatePatchNoColor = "patch_no_color";
inline constexpr std::string_view kGatePatchLowCoverage = "patch_low_coverage";
inline constexpr std::string_view kGateTemplateNoColor = "template_no_color";
inline constexpr std::string_view kGateTemplateLowCoverage = "template_low_coverage";
inline constexpr std::string_view kGateNoCandidate = "no_candidate";

struct ColorGateReport {
  std::optional<float> hue_delta;
  std::string reason;
  std::optional<TargetCandidate> candidate;
  std::optional<HueStats> template_stats;
  std::optional<HueStats> patch;
  ColorGateArgs settings;
  bool enabled = true;
  bool applied = false;
  bool passed = false;
};

struct LocateRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 1;
  std::uint32_t h = 1;
  // {"h","w","x","y"}.
  nlohmann::json to_json() const;
};

struct LocateHit {
  nlohmann::json diagnostics;
  LocateRect rect;
  std::int32_t center_x = 0;
  std::int32_t center_y = 0;
  float score = 0.0f;  // of the selected candidate
  float scale = 1.0f;
};

struct LocateFailure {
  std::string error_code;
  std::optional<float> best_score;
  std::optional<float> best_scale;
  std::optional<nlohmann::json> diagnostics;
};

// A single-precision value as a run-time JSON number: widened to double; null when not finite.
nlohmann::json float_json(float value);

// {"coord_space","image":{"ref"},"method","offset_applied","template":{"id"},"threshold"}: the
// diagnostics of a failure before the match.
nlohmann::json early_diagnostics(const LocateArgs& args);

// The early keys, with "image" and "template" completed by the matcher's sizes, plus "best",
// "scales_tried", "topk", and "selected" / "color_gate" when given. Boxes are unshifted.
nlohmann::json build_diagnostics(const LocateArgs& args, const TemplateMatch& match,
                                 const std::optional<TargetCandidate>& selected,
                                 const std::optional<ColorGateReport>& report);

// `code` with the matcher's best score and scale and the diagnostics without selection or report.
LocateFailure failure_with_diagnostics(const LocateArgs& args, const TemplateMatch& match, std::string code);

// One {"h","scale","score","w","x","y"} per matcher candidate, in its order.
nlohmann::json topk_json(const TemplateMatch& match);
// {"h","scale","score","source","w","x","y"}.
nlohmann::json candidate_json(const TargetCandidate& candidate);
// {"applied","candidate"?,"enabled","hue_delta","max_hue_delta","min_coverage","min_saturation",
//  "min_value","passed","patch"?,"reason","template"?}.
nlohmann::json gate_report_json(const ColorGateReport& report);
// {"coverage","hue","saturation","value"}.
nlohmann::json hue_stats_json(const HueStats& stats);

}  // namespace velto::tools::locate_target
