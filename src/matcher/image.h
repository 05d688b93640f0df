// Image files for the rest of the program, in our own types: pixels as 8-bit RGBA, a rectangle cut
// out as a PNG file image, and whether a picture is one flat colour to the matcher. OpenCV stays
// behind this header. Every failure says why, naming the file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "matcher/image_sources.h"

namespace velto::matcher {

// Rows from the top, four bytes a pixel in the order red, green, blue, alpha, rows back to back.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct ImageError {
  enum class Kind {
    unreadable,  // the file cannot be read, or does not decode as an image
    outside,     // the rectangle reaches past the picture
    failed,      // the decoder or a conversion raised an error (an unsupported layout, memory)
  };
  Kind kind = Kind::failed;
  std::string cause;
};

// A rectangle of a picture, in its pixels.
struct ImageRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
};

// Decodes the file (any format the decoder knows) and converts it, whatever its channels and bit
// depth, to 8-bit RGBA; a missing alpha channel becomes 255. 16-bit values scale by 255/65535,
// floating-point values in 0..1 by 255. A picture `sources` holds for the path is read instead.
std::expected<RgbaImage, ImageError> decode_rgba(const std::filesystem::path& path, const ImageSources& sources = {});

// The picture's size and the rectangles `rects` of it, converted as decode_rgba converts the whole
// picture; a rectangle that is empty or reaches past the picture comes back empty (0 x 0). Much
// cheaper than decode_rgba for a few small rectangles of a recent screen capture.
struct RgbaCuts {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<RgbaImage> cuts;  // one for each rectangle, in their order
};
std::expected<RgbaCuts, ImageError> decode_rgba_cuts(const std::filesystem::path& path,
                                                     const std::vector<ImageRect>& rects,
                                                     const ImageSources& sources = {});

// Whether the picture in the file, as the matcher sees it (grey), has no variance at all: as a
// template it would be found everywhere.
std::expected<bool, ImageError> file_is_flat(const std::filesystem::path& path);

// The rectangle `rect` (x, y >= 0; w, h >= 1) of the picture in the file. `flat` as file_is_flat
// would say of it; `png` the PNG file image of it, channels and bit depth as stored, left empty
// when it is flat. Kind::outside when the rectangle reaches past the picture.
struct PngCut {
  bool flat = false;
  std::vector<std::uint8_t> png;
};
std::expected<PngCut, ImageError> cut_png(const std::filesystem::path& path, const ImageRect& rect);

}  // namespace velto::matcher
