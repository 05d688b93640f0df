// Image files as 8-bit RGBA pixels, for the colour statistics of locate_target (hue_stats.h).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velto::locate_target {

// Rows from the top, four bytes a pixel in the order red, green, blue, alpha, rows back to back.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Decodes the file (any format the decoder knows) and converts it, whatever its channels and bit
// depth, to 8-bit RGBA; a missing alpha channel becomes 255. Nothing when it cannot be read or decoded.
std::optional<RgbaImage> decode_image_rgba(const std::filesystem::path& path);

// decode_image_rgba after checking that the path exists (links followed). Errors: "IMAGE_NOT_FOUND"
// when it does not, "IMAGE_OPEN_FAILED" when it cannot be read or decoded.
std::expected<RgbaImage, std::string> open_image_rgba(const std::filesystem::path& path);

}  // namespace velto::locate_target
