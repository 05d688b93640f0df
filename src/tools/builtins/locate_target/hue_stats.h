// The colour of an image region: its dominant hue, mean saturation and brightness, and which share of
// its opaque pixels is coloured at all. locate_target's colour gate compares the template's with each
// candidate patch's, so that a grey or wrongly coloured look-alike is not clicked.
#pragma once

#include <cstdint>
#include <optional>

#include "matcher/image.h"

namespace velto::tools::locate_target {

using matcher::RgbaImage;

struct HueStats {
  float hue;         // 0 <= hue < 360: circular mean in degrees, each pixel weighted by saturation x value
  float saturation;  // 0 .. 1, mean over the coloured pixels
  float value;       // 0 .. 1, mean brightness of the coloured pixels
  float coverage;    // 0 .. 1, coloured pixels / opaque pixels
};

// In pixels of the image, origin at its top-left corner.
struct Region {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};

// An opaque pixel has alpha above 15; a coloured pixel is an opaque one whose saturation is at least
// `min_saturation` and whose value is at least `min_value`. Statistics of `region` (the whole image
// when absent); nothing when the region is empty or reaches past the image, or holds no opaque or no
// coloured pixel.
std::optional<HueStats> hue_stats(const RgbaImage& image, std::optional<Region> region, float min_saturation,
                                  float min_value);

}  // namespace velto::tools::locate_target
