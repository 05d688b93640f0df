// Image files opened as 8-bit RGBA pixels for the callers that only want the picture or a code:
// locate_target's colour statistics and the runtime's scaled template copies. The decoding is
// decode_rgba's (image.h); a failure's cause goes to the log, the code to the caller.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "matcher/image.h"

namespace velto::matcher {

// The codes of open_image_rgba's failures; locate_target reports them as its own.
inline constexpr std::string_view kImageNotFound = "IMAGE_NOT_FOUND";
inline constexpr std::string_view kImageOpenFailed = "IMAGE_OPEN_FAILED";

// Decodes the file (any format the decoder knows) and converts it, whatever its channels and bit
// depth, to 8-bit RGBA; a missing alpha channel becomes 255. Nothing when it cannot be read or
// decoded, and the cause is logged.
std::optional<RgbaImage> decode_image_rgba(const std::filesystem::path& path);

// decode_image_rgba after checking that the path exists (links followed). Errors: "IMAGE_NOT_FOUND"
// when it does not, "IMAGE_OPEN_FAILED" when it cannot be read or decoded (the cause is logged).
std::expected<RgbaImage, std::string> open_image_rgba(const std::filesystem::path& path);

// open_image_rgba for a few rectangles of the picture only (decode_rgba_cuts), same errors.
// A picture `sources` holds for the path counts as there.
std::expected<RgbaCuts, std::string> open_image_rgba_cuts(const std::filesystem::path& path,
                                                          const std::vector<ImageRect>& rects,
                                                          const ImageSources& sources = {});

}  // namespace velto::matcher
