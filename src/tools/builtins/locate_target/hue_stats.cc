// Single-precision arithmetic throughout, in a fixed order: the gate's decisions and the statistics in
// its reports are compared across runs and must not drift with the compiler's choices.
#include "tools/builtins/locate_target/hue_stats.h"

#include <algorithm>
#include <cmath>

namespace velto::tools::locate_target {
namespace {

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;
constexpr std::uint8_t kMaxTransparentAlpha = 15;

float hue_degrees(float r, float g, float b, float max, float delta) {
  if (delta == 0.0f) return 0.0f;
  if (max == r) return 60.0f * std::fmod((g - b) / delta, 6.0f);  // keeps the sign: may be negative
  if (max == g) return 60.0f * ((b - r) / delta + 2.0f);
  return 60.0f * ((r - g) / delta + 4.0f);
}

}  // namespace

std::optional<HueStats> hue_stats(const RgbaImage& image, std::optional<Region> region, float min_saturation,
                                  float min_value) {
  const Region area = region.value_or(Region{0, 0, image.width, image.height});
  if (area.w == 0 || area.h == 0) return std::nullopt;
  if (std::uint64_t{area.x} + area.w > image.width || std::uint64_t{area.y} + area.h > image.height)
    return std::nullopt;
  if (image.pixels.size() < std::uint64_t{image.width} * image.height * 4) return std::nullopt;

  std::uint64_t opaque = 0;
  std::uint64_t coloured = 0;
  float sine_sum = 0.0f, cosine_sum = 0.0f, saturation_sum = 0.0f, value_sum = 0.0f;
  for (std::uint32_t row = area.y; row < area.y + area.h; ++row) {
    const std::uint8_t* pixel = image.pixels.data() + (std::size_t{row} * image.width + area.x) * 4;
    for (std::uint32_t column = 0; column < area.w; ++column, pixel += 4) {
      if (pixel[3] <= kMaxTransparentAlpha) continue;
      ++opaque;
      const float r = pixel[0] / 255.0f, g = pixel[1] / 255.0f, b = pixel[2] / 255.0f;
      const float max = std::max({r, g, b});
      const float delta = max - std::min({r, g, b});
      float hue = hue_degrees(r, g, b, max, delta);
      const float s = max == 0.0f ? 0.0f : delta / max;
      const float v = max;
      if (s < min_saturation || v < min_value) continue;
      ++coloured;
      if (hue < 0.0f) hue += 360.0f;
      const float angle = hue * kDegreesToRadians;
      sine_sum += std::sin(angle) * s * v;
      cosine_sum += std::cos(angle) * s * v;
      saturation_sum += s;
      value_sum += v;
    }
  }
  if (opaque == 0 || coloured == 0) return std::nullopt;

  float hue = std::atan2(sine_sum, cosine_sum) * kRadiansToDegrees;
  if (hue < 0.0f) hue += 360.0f;
  // A mean a hair below 0 (a sum of sines rounding to -1e-8) lands on 360.0f after the addition; the
  // same direction is 0.
  if (hue >= 360.0f) hue -= 360.0f;
  const auto coloured_f = static_cast<float>(coloured);
  return HueStats{.hue = hue,
                  .saturation = saturation_sum / coloured_f,
                  .value = value_sum / coloured_f,
                  .coverage = coloured_f / static_cast<float>(opaque)};
}

}  // namespace velto::tools::locate_target
