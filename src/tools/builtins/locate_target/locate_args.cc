/*
 * Turns the JSON arguments of a call into one LocateArgs record, or into the code of the first
 * rule that is broken. Optional values of the wrong JSON type are treated as absent and keep their
 * defaults, while numbers of the right type but outside their range are errors for the threshold
 * and the colour gate. The small helpers do the narrowing and range tests, and read_locate_args
 * fixes the order in which errors win.
 */
#include "tools/builtins/locate_target/locate_args.h"

#include <cmath>

#include "tools/tool_arguments.h"

namespace velto::tools::locate_target {
namespace {

using tools::find_argument;

std::unexpected<std::string> fail(std::string_view code) { return std::unexpected(std::string(code)); }

// A JSON number of any kind, as a double narrowed to single precision.
std::optional<float> float_argument(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = find_argument(args, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return static_cast<float>(value->get<double>());
}

// An integer of the signed 64-bit range, cut to its low 32 bits; anything else (5.0 included) is 0.
std::int32_t offset_value(const nlohmann::json& offset, std::string_view key) {
  auto value = tools::signed_argument(offset, key);
  if (!value) return 0;
  // Going through unsigned types keeps the low 32 bits as they are: 4294967297 becomes 1, and
  // 2147483648 becomes -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value)));
}

bool within(float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; }

}  // namespace

std::expected<LocateArgs, std::string> read_locate_args(const nlohmann::json& args,
                                                        const ConfiguredThreshold& configured_threshold) {
  LocateArgs out;
  if (const std::string* mode = tools::string_argument(args, "mode")) out.mode = *mode;

  const std::string* image_ref = tools::string_argument(args, "image_ref");
  if (image_ref == nullptr) return fail(kMissingImageRef);
  out.image_ref = *image_ref;
  const std::string* template_id = tools::string_argument(args, "template_id");
  if (template_id == nullptr) return fail(kMissingTemplateId);
  out.template_id = *template_id;

  if (auto threshold = float_argument(args, "threshold")) {
    // The negated form also rejects NaN, which fails every comparison. The value is already
    // narrowed, so 1.00000001 has become 1.0f and passes.
    if (!(*threshold >= 0.0f && *threshold <= 1.0f)) return fail(kInvalidThreshold);
    out.threshold = *threshold;
  } else {
    // An empty function is allowed and means the default. Unlike a caller's bad threshold, a
    // configured value that is NaN or outside 0..1 is no error: it is replaced by 0.75.
    const float configured = configured_threshold ? configured_threshold() : kDefaultThreshold;
    out.threshold = configured >= 0.0f && configured <= 1.0f ? configured : kDefaultThreshold;
  }

  if (auto max_results = tools::unsigned_argument(args, "max_results")) {
    out.max_results = static_cast<std::uint32_t>(*max_results);
  }

  if (const nlohmann::json* offset = tools::object_argument(args, "offset")) {
    // Set for any offset object, even an empty one, which then shifts by 0 in both directions.
    out.offset_given = true;
    out.dx = offset_value(*offset, "dx");
    out.dy = offset_value(*offset, "dy");
  }

  if (const nlohmann::json* gate = tools::object_argument(args, "color_gate"); gate != nullptr && !gate->empty()) {
    ColorGateArgs& g = out.color_gate;
    // A gate object without "enabled" stays off, though its numbers are still read and checked
    // below.
    g.enabled = tools::bool_argument(*gate, "enabled").value_or(false);
    g.max_hue_delta = float_argument(*gate, "max_hue_delta").value_or(g.max_hue_delta);
    g.min_saturation = float_argument(*gate, "min_saturation").value_or(g.min_saturation);
    g.min_value = float_argument(*gate, "min_value").value_or(g.min_value);
    g.min_coverage = float_argument(*gate, "min_coverage").value_or(g.min_coverage);
  }
  const ColorGateArgs& g = out.color_gate;
  if (!within(g.max_hue_delta, 0.0f, 180.0f) || !within(g.min_saturation, 0.0f, 1.0f) ||
      !within(g.min_value, 0.0f, 1.0f) || !within(g.min_coverage, 0.0f, 1.0f)) {
    return fail(kInvalidColorGate);
  }
  return out;
}

}  // namespace velto::tools::locate_target
