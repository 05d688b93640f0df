/*
 * Writes small PNG files into a temporary folder and checks what open_image_rgba makes of them:
 * unpadded rows of red, green, blue and alpha bytes, or a short error code. The pixels are built
 * with OpenCV, which stores blue first, so expected values appear with red and blue swapped. A
 * missing path has a different code from a path that cannot be decoded, and a decode failure must
 * also leave one event in the log.
 */
#include "tools/builtins/locate_target/rgba_image.h"

#include <gtest/gtest.h>

#include <array>
#include <expected>
#include <string>
#include <fstream>
#include <vector>

#include "matcher/test_images.h"
#include "support/logged_events.h"
#include "support/temp_dir.h"

namespace velto::locate_target {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

// Rows follow each other without padding: in an image 5 wide, pixel (4, 2) starts at byte (2 * 5 +
// 4) * 4 = 56. There is no bounds check, so x and y must lie inside the image.
Pixel pixel_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width + x) * 4;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

// The 16-bit cases are multiples of 257, because 255 * 257 = 65535 maps the full 16-bit range onto
// 8 bits: 257 * 10 comes back as 10 and 65535 as 255. Layouts without alpha must come back opaque.
TEST(OpenImageRgbaTest, ConvertsEveryLayoutToEightBitRgba) {
  velto::testing::TempDir dir;
  struct Case {
    const char* what;
    cv::Mat stored;  // OpenCV's channel order: blue, green, red, alpha
    Pixel first;
  } cases[] = {
      {"colour", cv::Mat(3, 5, CV_8UC3, cv::Scalar(10, 20, 30)), {30, 20, 10, 255}},
      {"colour with alpha", cv::Mat(3, 5, CV_8UC4, cv::Scalar(10, 20, 30, 40)), {30, 20, 10, 40}},
      {"grey", cv::Mat(3, 5, CV_8UC1, cv::Scalar(77)), {77, 77, 77, 255}},
      {"16-bit colour", cv::Mat(3, 5, CV_16UC3, cv::Scalar(257 * 10, 65535, 0)), {0, 255, 10, 255}},
      {"16-bit grey", cv::Mat(3, 5, CV_16UC1, cv::Scalar(257 * 200)), {200, 200, 200, 255}},
  };
  for (const auto& c : cases) {
    const auto path = velto::testing::write_png(dir / "image.png", c.stored);
    const auto image = open_image_rgba(path);
    ASSERT_TRUE(image) << c.what << ": " << image.error();
    EXPECT_EQ(image->width, 5u) << c.what;
    EXPECT_EQ(image->height, 3u) << c.what;
    // Asserted before pixel_at indexes the buffer, since a short one would be read past its end.
    ASSERT_EQ(image->pixels.size(), 5u * 3u * 4u) << c.what;
    EXPECT_EQ(pixel_at(*image, 0, 0), c.first) << c.what;
    EXPECT_EQ(pixel_at(*image, 4, 2), c.first) << c.what;
  }
}

TEST(OpenImageRgbaTest, KeepsEveryPixelInPlace) {
  velto::testing::TempDir dir;
  const cv::Mat stored = velto::testing::textured_image(7, 4, CV_8UC4, 1);  // odd width: no padding tricks
  const auto image = open_image_rgba(velto::testing::write_png(dir / "image.png", stored));
  ASSERT_TRUE(image);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 7; ++x) {
      const auto bgra = stored.at<cv::Vec4b>(y, x);
      EXPECT_EQ(pixel_at(*image, x, y), (Pixel{bgra[2], bgra[1], bgra[0], bgra[3]})) << x << "," << y;
    }
}

TEST(OpenImageRgbaTest, TellsAMissingFileFromOneThatIsNoImage) {
  velto::testing::TempDir dir;
  std::ofstream(dir / "notes.png") << "not an image";
  {
    std::vector<uchar> png;
    cv::imencode(".png", velto::testing::textured_image(64, 64, CV_8UC3, 2), png);
    // Half of the encoded bytes keep the PNG signature but lose the end of the data, so
    // recognising the format is not enough to pass. The temporary stream closes at the end of the
    // statement, which puts the bytes on disk before they are read.
    std::ofstream(dir / "truncated.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size() / 2));
  }
  struct Case {
    const char* what;
    std::filesystem::path path;
    const char* error;
  } cases[] = {
      {"missing", dir / "missing.png", "IMAGE_NOT_FOUND"},
      {"not an image", dir / "notes.png", "IMAGE_OPEN_FAILED"},
      {"truncated", dir / "truncated.png", "IMAGE_OPEN_FAILED"},
      {"a folder", dir.path(), "IMAGE_OPEN_FAILED"},
  };
  for (const auto& c : cases) {
    const auto image = open_image_rgba(c.path);
    ASSERT_FALSE(image) << c.what;
    EXPECT_EQ(image.error(), c.error) << c.what;
  }
  EXPECT_FALSE(decode_image_rgba(dir / "missing.png"));
  EXPECT_FALSE(decode_image_rgba(dir / "notes.png"));
}

TEST(OpenImageRgbaTest, AnImageThatDoesNotDecodeIsLoggedWithItsCause) {
  velto::testing::TempDir dir;
  const auto corrupt = dir / "corrupt.png";
  // The eight signature bytes mark the file as PNG; the filler after them is no valid chunk.
  std::ofstream(corrupt, std::ios::binary) << "\x89PNG\r\n\x1a\n" << std::string(64, 'x');
  // A default expected holds a value, so the failure asserted below can only come from the
  // assignment in the lambda.
  std::expected<RgbaImage, std::string> image;
  const auto events = velto::testing::logged_events([&] { image = open_image_rgba(corrupt); });
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "IMAGE_OPEN_FAILED");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["fields"]["category"], "image");
  EXPECT_EQ(events[0]["fields"]["message"], corrupt.string() + " does not decode as an image");
}

}  // namespace
}  // namespace velto::locate_target
