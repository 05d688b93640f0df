// The error codes that locate_target reports, kept once here: they are part of its results and trace
// records, and the runtime, which may not include a builtin tool's insides, reads them.
#pragma once

#include <string_view>

#include "matcher/open_image.h"

namespace velto::tools::locate_target {

// An image that cannot be opened fails the tool with the matcher's own codes.
using matcher::kImageNotFound;
using matcher::kImageOpenFailed;
inline constexpr std::string_view kTemplateNotFound = "TEMPLATE_NOT_FOUND";
// The template is one flat colour: it would correlate perfectly everywhere, so it cannot be located.
inline constexpr std::string_view kTemplateFlat = "TEMPLATE_FLAT";
inline constexpr std::string_view kLocateInternalError = "LOCATE_INTERNAL_ERROR";
// The three ways of finding nothing: the best score below the threshold, no candidate, or the colour
// gate refusing every candidate. A run looks again after them; every other code ends it.
inline constexpr std::string_view kLocateLowConf = "LOCATE_LOW_CONF";
inline constexpr std::string_view kLocateFailed = "LOCATE_FAILED";
inline constexpr std::string_view kLocateColorMismatch = "LOCATE_COLOR_MISMATCH";

// Whether `code` says only that the target was not found in the image.
constexpr bool found_nothing(std::string_view code) {
  return code == kLocateFailed || code == kLocateLowConf || code == kLocateColorMismatch;
}

}  // namespace velto::tools::locate_target
