/*
 * Puts the matcher's decoder behind two error codes: a path that does not exist is refused before
 * any decoding, and whatever fails afterwards is logged with its cause and reported as a failed
 * open.
 */
#include "tools/builtins/locate_target/rgba_image.h"

#include <system_error>

#include "logger/log_events.h"
#include "matcher/recent_images.h"
#include "tools/builtins/locate_target/error_codes.h"

namespace velto::locate_target {

std::optional<RgbaImage> decode_image_rgba(const std::filesystem::path& path) {
  auto image = matcher::decode_rgba(path);
  if (!image) {
    logger::log_error("image", image.error().cause, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt);
    return std::nullopt;
  }
  // Moves the picture out of the result, so the pixels are not copied.
  return std::move(*image);
}

namespace {

// The NUL test comes first because the system call would stop at the NUL and look up another file.
// With an error code passed, a failing lookup does not throw. A path the matcher says it holds
// passes even when no file is found on disk.
bool image_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return path.native().find('\0') == std::string::npos &&
         (std::filesystem::exists(std::filesystem::status(path, ec)) || matcher::holds_image(path));
}

}  // namespace

std::expected<RgbaImage, std::string> open_image_rgba(const std::filesystem::path& path) {
  if (!image_exists(path)) return std::unexpected(std::string(kImageNotFound));
  auto image = decode_image_rgba(path);
  // Also the answer for a file that passed the check but can no longer be read when decoding
  // starts.
  if (!image) return std::unexpected(std::string(kImageOpenFailed));
  return std::move(*image);
}

// Does not go through decode_image_rgba, which decodes the whole picture, and therefore logs the
// cause itself.
std::expected<matcher::RgbaCuts, std::string> open_image_rgba_cuts(const std::filesystem::path& path,
                                                                   const std::vector<matcher::ImageRect>& rects) {
  if (!image_exists(path)) return std::unexpected(std::string(kImageNotFound));
  auto cuts = matcher::decode_rgba_cuts(path, rects);
  if (!cuts) {
    logger::log_error("image", cuts.error().cause, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt);
    return std::unexpected(std::string(kImageOpenFailed));
  }
  return std::move(*cuts);
}

}  // namespace velto::locate_target
