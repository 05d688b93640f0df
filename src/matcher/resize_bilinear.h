// Scaling RGBA pixels to another size, as the runtime's scaled template copies are made.
#pragma once

#include <cstdint>
#include <vector>

#include "matcher/image.h"

namespace velto::matcher {

// The pixels of `image` (at least 1 x 1) resampled bilinearly to `width` x `height` (each at least
// 1), sample centres aligned; four bytes a pixel, rows back to back, as in RgbaImage.
std::vector<std::uint8_t> resize_bilinear(const RgbaImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace velto::matcher
