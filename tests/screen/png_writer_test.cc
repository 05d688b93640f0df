// PNG encoding: what is encoded decodes to the same pixels at every level, and a short buffer is
// refused instead of read past.
#include "screen/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

namespace velto::screen {
namespace {

// Encodes generated pixels and reads them back through libpng's simplified API, so the encoder is
// judged by an independent decoder. decode_rgba() returns an empty vector on failure and sets the
// sizes only on success, which makes a broken file fail the comparison with the source pixels. The
// remaining tests cover input that must end in an error result.
std::vector<std::uint8_t> decode_rgba(const std::vector<std::uint8_t>& file, std::uint32_t& width,
                                      std::uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
  // Must follow the header read, which fills in the file's own format, and precede PNG_IMAGE_SIZE,
  // which depends on it.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return pixels;
}

TEST(PngWriterTest, EncodedPixelsDecodeUnchangedAtEveryLevel) {
  // The tall pictures are deflated in strips on several threads where the rows are filtered "up".
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{37, 11}, {301, 1000}, {1920, 1080}};
  for (auto [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
    // The value wraps at 256. The two divisions shift the pattern along the buffer, since i * 7
    // alone would repeat every 256 bytes.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 13 + i / 9973);
    for (PngSettings settings : {PngSettings{}, capture_png_settings(), PngSettings{0, PNG_FILTER_NONE, -1},
                                 PngSettings{9, PNG_FILTER_PAETH, Z_RLE}, PngSettings{3, PNG_FILTER_UP, Z_FILTERED},
                                 PngSettings{0, PNG_FILTER_UP, -1}, PngSettings{9, PNG_FILTER_UP, -1}}) {
      auto file = encode_png(rgba, width, height, settings);
      ASSERT_TRUE(file) << file.error();
      std::uint32_t w = 0, h = 0;
      EXPECT_EQ(decode_rgba(*file, w, h), rgba) << "level " << settings.level << " filters " << settings.filters;
      EXPECT_EQ(w, width);
      EXPECT_EQ(h, height);
    }
  }
}

TEST(PngWriterTest, RefusesABufferShorterThanTheImage) {
  std::vector<std::uint8_t> rgba(10 * 10 * 4 - 1);
  EXPECT_EQ(encode_png(rgba, 10, 10).error(), "pixel buffer too short for 10x10");
  // In 32-bit arithmetic width * height * 4 would wrap to 4 and this 399-byte buffer would seem
  // long enough.
  EXPECT_FALSE(encode_png(rgba, 0xFFFFFFFFu, 0xFFFFFFFFu).has_value());
}

// Zero width needs zero bytes, so the length check has nothing to refuse and libpng's own message
// must come back as the error.
TEST(PngWriterTest, AnEmptyImageIsLibpngsError) {
  auto file = encode_png({}, 0, 5);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "Invalid IHDR data");
}

}  // namespace
}  // namespace velto::screen
