// The binding between locate_target and the native matcher (matcher/match_template_multiscale.h):
// checks and converts the arguments, calls the flat function and turns its status and record into a
// TemplateMatch or one of locate_target's error codes.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "matcher/image_sources.h"
#include "matcher/match_result.h"

namespace velto::tools::locate_target {

using matcher::MatchCandidate;

// Where the template matched best in the screen image, in pixels of that image.
struct TemplateMatch {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  float score = 0.0f;
  float scale = 1.0f;
  std::int32_t image_width = 0;
  std::int32_t image_height = 0;
  std::int32_t template_width = 0;
  std::int32_t template_height = 0;
  std::vector<float> scales_tried;        // the matched scales in the order tried, at most 16
  std::vector<MatchCandidate> candidates;  // the best per-scale matches, highest score first, at most 3
};

// Matches the template file at each scale over the screen image file; the paths are handed over as
// their bytes, unchanged. Errors: "IMAGE_NOT_FOUND" (the screen image does not load),
// "TEMPLATE_NOT_FOUND" (the template does not load), "TEMPLATE_FLAT" (the template is one flat
// colour), "LOCATE_INTERNAL_ERROR" (no scales, a path holding a NUL, no usable match, or a failure
// inside the matcher). The files are read with `sources` (matcher/image_sources.h).
std::expected<TemplateMatch, std::string> match_template(std::string_view image_path, std::string_view template_path,
                                                         std::span<const float> scales,
                                                         const matcher::ImageSources& sources = {});

}  // namespace velto::tools::locate_target
