#include "tools/builtins/locate_target/rgba_image.h"

#include <system_error>

#include "logger/log_events.h"
#include "tools/builtins/locate_target/error_codes.h"

namespace velto::locate_target {

std::optional<RgbaImage> decode_image_rgba(const std::filesystem::path& path) {
  auto image = matcher::decode_rgba(path);
  if (!image) {
    logger::log_error("image", image.error().cause, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt);
    return std::nullopt;
  }
  return std::move(*image);
}

std::expected<RgbaImage, std::string> open_image_rgba(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.native().find('\0') != std::string::npos || !std::filesystem::exists(std::filesystem::status(path, ec)))
    return std::unexpected(std::string(kImageNotFound));
  auto image = decode_image_rgba(path);
  if (!image) return std::unexpected(std::string(kImageOpenFailed));
  return std::move(*image);
}

}  // namespace velto::locate_target
