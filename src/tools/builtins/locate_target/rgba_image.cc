#include "tools/builtins/locate_target/rgba_image.h"

#include <cstring>
#include <system_error>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "matcher/image_file.h"
#include "tools/builtins/locate_target/error_codes.h"

namespace velto::locate_target {
namespace {

// Any depth to 8 bits: 16-bit values scale by 255/65535 (rounded), floating-point values in 0..1
// by 255; everything saturates.
cv::Mat to_8bit(const cv::Mat& image) {
  if (image.depth() == CV_8U) return image;
  double scale = 1.0;
  if (image.depth() == CV_16U) scale = 1.0 / 257.0;
  if (image.depth() == CV_32F || image.depth() == CV_64F) scale = 255.0;
  cv::Mat converted;
  image.convertTo(converted, CV_8U, scale);
  return converted;
}

// OpenCV hands out grey, grey + alpha, BGR or BGRA.
cv::Mat to_rgba(const cv::Mat& image) {
  cv::Mat rgba;
  switch (image.channels()) {
    case 1:
      cv::cvtColor(image, rgba, cv::COLOR_GRAY2RGBA);
      return rgba;
    case 2: {
      cv::Mat planes[2];
      cv::split(image, planes);
      cv::Mat four[] = {planes[0], planes[0], planes[0], planes[1]};
      cv::merge(four, 4, rgba);
      return rgba;
    }
    case 3:
      cv::cvtColor(image, rgba, cv::COLOR_BGR2RGBA);
      return rgba;
    case 4:
      cv::cvtColor(image, rgba, cv::COLOR_BGRA2RGBA);
      return rgba;
    default:
      return {};
  }
}

}  // namespace

std::optional<RgbaImage> decode_image_rgba(const std::filesystem::path& path) {
  try {
    const cv::Mat decoded = matcher::read_image_file(path);
    if (decoded.empty()) return std::nullopt;
    const cv::Mat rgba = to_rgba(to_8bit(decoded));
    if (rgba.empty()) return std::nullopt;
    RgbaImage image;
    image.width = static_cast<std::uint32_t>(rgba.cols);
    image.height = static_cast<std::uint32_t>(rgba.rows);
    image.pixels.resize(static_cast<std::size_t>(rgba.cols) * rgba.rows * 4);
    const std::size_t row_bytes = static_cast<std::size_t>(rgba.cols) * 4;
    for (int row = 0; row < rgba.rows; ++row)
      std::memcpy(image.pixels.data() + row * row_bytes, rgba.ptr(row), row_bytes);
    return image;
  } catch (...) {
    return std::nullopt;
  }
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
