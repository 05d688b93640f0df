/*
 * Turns picture files into plain RGBA pixels or PNG cuts, and tells whether a picture is flat in
 * grey. Each public function first gets a cv::Mat from read_image_file, whose error becomes
 * Kind::unreadable. The work after that runs inside a try block, so that an OpenCV exception comes
 * back as Kind::failed instead of reaching the caller. The RGBA functions share rgba_image, which
 * brings the depth to 8 bits before it arranges the channels.
 */
#include "matcher/image.h"

#include <cstring>
#include <exception>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "matcher/flat_template.h"
#include "matcher/image_codec.h"
#include "matcher/image_file.h"

namespace velto::matcher {
namespace {

std::unexpected<ImageError> unreadable(std::string cause) {
  return std::unexpected(ImageError{ImageError::Kind::unreadable, std::move(cause)});
}

// Puts the path in front, since an exception raised by a conversion does not know which file the
// pixels came from.
std::unexpected<ImageError> failed(const std::filesystem::path& path, const std::exception& error) {
  return std::unexpected(ImageError{ImageError::Kind::failed, path.string() + ": " + error.what()});
}

// Any depth to 8 bits: 16-bit values scale by 255/65535 (rounded), floating-point values in 0..1
// by 255; everything saturates.
cv::Mat to_8bit(const cv::Mat& image) {
  // Returns a header on the same pixels, not a copy, so the result must only be read.
  if (image.depth() == CV_8U) return image;
  double scale = 1.0;
  // 65535 / 257 is exactly 255, so full white stays full white; 32768 becomes 127.5 and a little,
  // rounded to 128. Depths not named here keep the scale 1 and are only clamped to 0..255.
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
      // The grey plane serves as red, green and blue; the second plane is the alpha.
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
      // The empty result is the signal on which rgba_image reports the channel count as an error.
      return {};
  }
}

// The grey conversion the matcher makes; a layout it rejects raises OpenCV's error.
bool is_flat(const cv::Mat& picture) {
  // Alpha plays no part in the conversion, so a picture that varies only in its alpha counts as
  // flat, as do different colours that share one grey value.
  cv::Mat grey = picture;
  if (picture.channels() > 1) cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  return template_is_flat(grey);
}

bool inside(const ImageRect& rect, const cv::Mat& picture) {
  // Added in 64 bits, because x + w near the top of the 32-bit range would overflow. Touching the
  // edge is allowed: x = 90 with w = 10 fits a picture 100 wide.
  return rect.x >= 0 && rect.y >= 0 && rect.w >= 1 && rect.h >= 1 && std::int64_t{rect.x} + rect.w <= picture.cols &&
         std::int64_t{rect.y} + rect.h <= picture.rows;
}

// `picture` (all of a decoded file, or a rectangle of it) as 8-bit RGBA in our type. Throws what
// OpenCV throws.
std::expected<RgbaImage, ImageError> rgba_image(const std::filesystem::path& path, const cv::Mat& picture) {
  const cv::Mat rgba = to_rgba(to_8bit(picture));
  if (rgba.empty())
    return std::unexpected(ImageError{ImageError::Kind::failed, path.string() + ": " +
                                                                    std::to_string(picture.channels()) +
                                                                    " channels cannot be shown as RGBA"});
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(rgba.cols);
  image.height = static_cast<std::uint32_t>(rgba.rows);
  image.pixels.resize(static_cast<std::size_t>(rgba.cols) * rgba.rows * 4);
  const std::size_t row_bytes = static_cast<std::size_t>(rgba.cols) * 4;
  // Copied row by row, since a Mat may have its own distance between rows while the result has
  // none: at width 3, row 2 starts at byte 24.
  for (int row = 0; row < rgba.rows; ++row)
    std::memcpy(image.pixels.data() + row * row_bytes, rgba.ptr(row), row_bytes);
  return image;
}

}  // namespace

std::expected<RgbaImage, ImageError> decode_rgba(const std::filesystem::path& path, const ImageSources& sources) {
  auto decoded = read_image_file(path, sources);
  if (!decoded) return unreadable(std::move(decoded.error()));
  try {
    return rgba_image(path, *decoded);
  } catch (const std::exception& error) {
    return failed(path, error);
  }
}

std::expected<RgbaCuts, ImageError> decode_rgba_cuts(const std::filesystem::path& path,
                                                     const std::vector<ImageRect>& rects,
                                                     const ImageSources& sources) {
  auto decoded = read_image_file(path, sources);
  if (!decoded) return unreadable(std::move(decoded.error()));
  try {
    // The size is that of the whole picture, filled in even when no rectangle is asked for or none
    // fits.
    RgbaCuts cuts{static_cast<std::uint32_t>(decoded->cols), static_cast<std::uint32_t>(decoded->rows), {}};
    for (const ImageRect& rect : rects) {
      if (!inside(rect, *decoded)) {
        // The empty placeholder keeps cuts in step with rects: if only the second of three lies
        // outside, cuts[1] is 0 x 0 and cuts[2] still belongs to rects[2].
        cuts.cuts.emplace_back();
        continue;
      }
      // The rectangle is a view into the decoded picture, so only its own pixels are converted and
      // copied.
      auto cut = rgba_image(path, (*decoded)(cv::Rect(rect.x, rect.y, rect.w, rect.h)));
      // Unlike a rectangle that does not fit, a failed conversion gives up the whole call, cuts
      // already made included.
      if (!cut) return std::unexpected(std::move(cut.error()));
      cuts.cuts.push_back(std::move(*cut));
    }
    return cuts;
  } catch (const std::exception& error) {
    return failed(path, error);
  }
}

std::expected<bool, ImageError> file_is_flat(const std::filesystem::path& path) {
  auto picture = read_image_file(path);
  if (!picture) return unreadable(std::move(picture.error()));
  try {
    return is_flat(*picture);
  } catch (const std::exception& error) {
    return failed(path, error);
  }
}

std::expected<PngCut, ImageError> cut_png(const std::filesystem::path& path, const ImageRect& rect) {
  auto picture = read_image_file(path);
  if (!picture) return unreadable(std::move(picture.error()));
  // Checked before cropping: OpenCV would throw on such a rectangle, and the caller would get
  // Kind::failed instead of Kind::outside.
  if (!inside(rect, *picture)) {
    return std::unexpected(ImageError{ImageError::Kind::outside,
                                      "the rectangle reaches past the " + std::to_string(picture->cols) + "x" +
                                          std::to_string(picture->rows) + " picture " + path.string()});
  }
  try {
    const cv::Mat crop = (*picture)(cv::Rect(rect.x, rect.y, rect.w, rect.h));
    PngCut cut;
    // Judged on the crop alone, so a plain corner of a varied picture is flat and is not encoded.
    cut.flat = is_flat(crop);
    if (!cut.flat) {
      auto encoded = encode_png(crop, cut.png);
      // Two layers of failure: the outer one carries the encoder's error text, while the inner
      // false has none and gets its message below.
      if (!encoded) return std::unexpected(ImageError{ImageError::Kind::failed, std::move(encoded.error())});
      if (!*encoded)
        return std::unexpected(ImageError{ImageError::Kind::failed, "the PNG encoder refused a rectangle of " + path.string()});
    }
    return cut;
  } catch (const std::exception& error) {
    return failed(path, error);
  }
}

}  // namespace velto::matcher
