// locate_target's arguments after reading (`LocateArgs`): the rules by which the argument object
// becomes one checked record, and the four argument errors. The schema that the tool reports is
// advice only; these rules decide.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace velto::tools::locate_target {

inline constexpr std::string_view kMissingImageRef = "MISSING_IMAGE_REF";
inline constexpr std::string_view kMissingTemplateId = "MISSING_TEMPLATE_ID";
inline constexpr std::string_view kInvalidThreshold = "INVALID_THRESHOLD";
inline constexpr std::string_view kInvalidColorGate = "INVALID_COLOR_GATE";

// The threshold used when a call gives none: the configured one, when it lies within 0..1.
inline constexpr float kDefaultThreshold = 0.75f;

struct ColorGateArgs {
  bool enabled = false;
  float max_hue_delta = 20.0f;  // degrees, 0..180
  float min_saturation = 0.2f;  // 0..1
  float min_value = 0.2f;       // 0..1
  float min_coverage = 0.1f;    // 0..1
};

struct LocateArgs {
  std::string mode = "template";  // as received; only "anchor" means anything (the result's "method")
  std::string image_ref;
  std::string template_id;
  float threshold = kDefaultThreshold;  // within 0..1
  std::uint32_t max_results = 1;        // kept; nothing depends on it
  bool offset_given = false;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  ColorGateArgs color_gate;
};

// Asked for the configured threshold, afresh on every call that gives none.
using ConfiguredThreshold = std::function<float()>;

// Reads the arguments in the order mode, image_ref, template_id, threshold, max_results, offset,
// color_gate; when `args` is not an object every key counts as absent. Errors, the first that
// applies: "MISSING_IMAGE_REF", "MISSING_TEMPLATE_ID" (absent or not a string), "INVALID_THRESHOLD"
// (a number outside 0..1 as a float), "INVALID_COLOR_GATE" (a gate number not finite or outside its
// range, checked also when the gate is off).
std::expected<LocateArgs, std::string> read_locate_args(const nlohmann::json& args,
                                                        const ConfiguredThreshold& configured_threshold);

}  // namespace velto::tools::locate_target
