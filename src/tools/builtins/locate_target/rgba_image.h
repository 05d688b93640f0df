// Image files as 8-bit RGBA pixels, for the colour statistics of locate_target (hue_stats.h). The
// decoding is the matcher's (matcher/image.h); a failure's cause goes to the log, the code to the tool.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "matcher/image.h"

namespace velto::locate_target {

using matcher::RgbaImage;

// Decodes the file (any format the decoder knows) and converts it, whatever its channels and bit
// depth, to 8-bit RGBA; a missing alpha channel becomes 255. Nothing when it cannot be read or
// decoded, and the cause is logged.
std::optional<RgbaImage> decode_image_rgba(const std::filesystem::path& path);

// decode_image_rgba after checking that the path exists (links followed). Errors: "IMAGE_NOT_FOUND"
// when it does not, "IMAGE_OPEN_FAILED" when it cannot be read or decoded (the cause is logged).
std::expected<RgbaImage, std::string> open_image_rgba(const std::filesystem::path& path);

// open_image_rgba for a few rectangles of the picture only (matcher::decode_rgba_cuts), same errors.
std::expected<matcher::RgbaCuts, std::string> open_image_rgba_cuts(const std::filesystem::path& path,
                                                                   const std::vector<matcher::ImageRect>& rects);

}  // namespace velto::locate_target
