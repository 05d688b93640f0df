/*
 * Scales an RGBA picture to a given size by mapping each output pixel's centre back into the
 * source and blending the four surrounding pixels, alpha treated like the colours.
 */
#include "matcher/resize_bilinear.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace velto::matcher {

std::vector<std::uint8_t> resize_bilinear(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  const double sx = static_cast<double>(image.width) / width;
  const double sy = static_cast<double>(image.height) / height;
  auto at = [&](std::uint32_t x, std::uint32_t y, int c) {
    return image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4 + c];
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    // The half-pixel shifts align centres: halving 4 rows to 2 puts row 0 at 0.5, an equal mix of
    // rows 0 and 1. Doubling 2 rows to 4 gives -0.25 for row 0, which the clamp pulls to 0.
    double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, static_cast<double>(image.height - 1));
    auto y0 = static_cast<std::uint32_t>(fy);
    std::uint32_t y1 = std::min(y0 + 1, image.height - 1);
    double wy = fy - y0;
    for (std::uint32_t x = 0; x < width; ++x) {
      double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, static_cast<double>(image.width - 1));
      auto x0 = static_cast<std::uint32_t>(fx);
      std::uint32_t x1 = std::min(x0 + 1, image.width - 1);
      double wx = fx - x0;
      for (int c = 0; c < 4; ++c) {
        double top = at(x0, y0, c) * (1 - wx) + at(x1, y0, c) * wx;
        double bottom = at(x0, y1, c) * (1 - wx) + at(x1, y1, c) * wx;
        out[(static_cast<std::size_t>(y) * width + x) * 4 + c] =
            static_cast<std::uint8_t>(std::lround(top * (1 - wy) + bottom * wy));
      }
    }
  }
  return out;
}

}  // namespace velto::matcher
