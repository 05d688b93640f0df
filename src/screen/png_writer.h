// PNG encoding of captured pixels with libpng: 8-bit RGBA, rows top to bottom.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velto::screen {

// The zlib level that capture files are written with; the capture benchmark compares the levels.
inline constexpr int kCapturePngLevel = 1;
// libpng's own choice when none is given (zlib's default, 6).
inline constexpr int kLibpngDefaultLevel = -1;

// Encodes `rgba` (width * height * 4 bytes) as a PNG file image. `level` is a zlib level 0..9, or
// kLibpngDefaultLevel. Errors carry libpng's message.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(std::span<const std::uint8_t> rgba,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 int level = kCapturePngLevel);

}  // namespace velto::screen
