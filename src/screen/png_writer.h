// PNG encoding of captured pixels with libpng: 8-bit RGBA, rows top to bottom.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velto::screen {

// How the encoder works: the zlib level, the row filters it may choose from and the zlib strategy.
// A default member leaves that choice to libpng (level 6, adaptive choice among all filters, the
// filtered strategy).
struct PngSettings {
  static constexpr int kDefault = -1;
  int level = kDefault;     // 0..9
  int filters = kDefault;   // PNG_FILTER_* bits
  int strategy = kDefault;  // Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, ...
};

// What capture files are written with: chosen by the capture benchmark (bench/capture_png_bench.cc).
PngSettings capture_png_settings();

// Turns screen pixels (bytes B, G, R, unused) into opaque RGBA in place: captures are written opaque,
// whatever the unused fourth byte holds, so that templates cut from them keep their colours.
void bgrx_to_opaque_rgba(std::span<std::uint8_t> pixels);

// Encodes `rgba` (width * height * 4 bytes) as a PNG file image. Errors carry libpng's message.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(std::span<const std::uint8_t> rgba,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 const PngSettings& settings = capture_png_settings());

}  // namespace velto::screen
