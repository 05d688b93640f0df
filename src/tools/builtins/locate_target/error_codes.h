// The error codes that locate_target reports, kept once here: they are part of its results and trace
// records, and the runtime reads them.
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

}  // namespace velto::tools::locate_target
