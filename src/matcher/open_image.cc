/*
 * Turns image paths into RGBA pixels or a short error code, sending the detailed cause to the log.
 * The whole-picture path goes from the existence check through decode_image_rgba, which logs, so
 * open_image_rgba adds no second entry. The rectangle path logs for itself and also passes the
 * caller's sources on.
 */
#include "matcher/open_image.h"

#include <system_error>

#include "logger/log_events.h"
#include "matcher/held_images.h"

namespace velto::matcher {
namespace {

void log_cause(const ImageError& error) {
  logger::log_error("image", error.cause, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

bool image_exists(const std::filesystem::path& path, const ImageSources& sources = {}) {
  std::error_code ec;
  // A path with an embedded NUL is refused first, since system calls would stop at the NUL and
  // look at a shorter path. Lookup errors land in `ec` instead of throwing, and a held picture
  // counts even with no file on disk.
  return path.native().find('\0') == std::string::npos &&
         (std::filesystem::exists(std::filesystem::status(path, ec)) ||
          (sources.held != nullptr && sources.held->holds(path)));
}

}  // namespace

std::optional<RgbaImage> decode_image_rgba(const std::filesystem::path& path) {
  auto image = decode_rgba(path);
  if (!image) {
    log_cause(image.error());
    return std::nullopt;
  }
  return std::move(*image);
}

std::expected<RgbaImage, std::string> open_image_rgba(const std::filesystem::path& path) {
  if (!image_exists(path)) return std::unexpected(std::string(kImageNotFound));
  auto image = decode_image_rgba(path);
  if (!image) return std::unexpected(std::string(kImageOpenFailed));
  return std::move(*image);
}

std::expected<RgbaCuts, std::string> open_image_rgba_cuts(const std::filesystem::path& path,
                                                          const std::vector<ImageRect>& rects,
                                                          const ImageSources& sources) {
  if (!image_exists(path, sources)) return std::unexpected(std::string(kImageNotFound));
  auto cuts = decode_rgba_cuts(path, rects, sources);
  if (!cuts) {
    log_cause(cuts.error());
    return std::unexpected(std::string(kImageOpenFailed));
  }
  return std::move(*cuts);
}

}  // namespace velto::matcher
