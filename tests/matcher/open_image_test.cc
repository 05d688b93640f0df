/*
 * Exercises the image readers end to end: the tests write small files into a temporary folder,
 * read them back and compare sizes, pixels, error codes and logged events. Successful reads are
 * checked pixel by pixel against the stored OpenCV matrix or against a second reader, with
 * pixel_at doing the indexing. Failing reads use files that are missing, cut short, corrupt or
 * carry a forged header. The helpers in the second half build those headers by encoding a genuine
 * picture and overwriting its size fields in memory.
 */
#include "matcher/open_image.h"

#include <gtest/gtest.h>

#include <array>
#include <expected>
#include <string>
#include <fstream>
#include <vector>

#include "matcher/test_images.h"
#include "support/logged_events.h"
#include "support/temp_dir.h"

namespace velto::matcher {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

// Rows are taken as packed, four bytes a pixel with no padding: in a 5-wide picture (4, 2) starts
// at (2 * 5 + 4) * 4 = 56, the last pixel of 60 bytes. Nothing is bounds-checked, so callers
// assert the sizes first. Widening y keeps the product out of 32-bit arithmetic.
Pixel pixel_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width + x) * 4;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

// Layouts without alpha must come out opaque, and grey must be repeated in all three colours. The
// 16-bit cases use multiples of 257 because 65535 / 255 = 257, so 257 * 10 has to come back as
// exactly 10 with no rounding in question.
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
    ASSERT_EQ(image->pixels.size(), 5u * 3u * 4u) << c.what;
    EXPECT_EQ(pixel_at(*image, 0, 0), c.first) << c.what;
    // The far corner is reached through the width, yet each picture is one flat colour, so a
    // misplaced pixel would not show here; KeepsEveryPixelInPlace covers that.
    EXPECT_EQ(pixel_at(*image, 4, 2), c.first) << c.what;
  }
}

// The colour gate converts only the candidates' boxes: each cut must hold exactly the pixels the
// whole conversion has there, whatever the file's layout.
TEST(OpenImageRgbaTest, CutsHoldThePixelsOfTheWholeConversion) {
  velto::testing::TempDir dir;
  const cv::Mat colour = velto::testing::textured_image(40, 30, CV_8UC3, 2);
  cv::Mat deep;
  // Scaling by 257 maps 0..255 onto the full 16-bit range, 255 becoming 65535.
  velto::testing::textured_image(40, 30, CV_8UC4, 3).convertTo(deep, CV_16UC4, 257.0);
  // The first three rectangles fit, including the single last pixel. The others fail in one way
  // each: 35 + 6 = 41 passes the right edge, x is negative, 28 + 3 = 31 passes the bottom, and the
  // width is zero.
  const std::vector<matcher::ImageRect> rects = {
      {0, 0, 40, 30}, {3, 5, 7, 4}, {39, 29, 1, 1}, {35, 0, 6, 2}, {-1, 0, 2, 2}, {0, 28, 3, 3}, {5, 5, 0, 3}};
  for (const cv::Mat& stored : {colour, deep, velto::testing::textured_image(40, 30, CV_8UC1, 4)}) {
    SCOPED_TRACE("channels " + std::to_string(stored.channels()) + ", depth " + std::to_string(stored.depth()));
    const auto path = velto::testing::write_png(dir / "image.png", stored);
    const auto whole = open_image_rgba(path);
    const auto cuts = open_image_rgba_cuts(path, rects);
    ASSERT_TRUE(whole);
    ASSERT_TRUE(cuts) << cuts.error();
    EXPECT_EQ(cuts->width, 40u);
    EXPECT_EQ(cuts->height, 30u);
    // Results are matched to requests by index, so a rejected rectangle must still occupy its
    // slot, as an empty cut, and must not fail the whole call.
    ASSERT_EQ(cuts->cuts.size(), rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const matcher::ImageRect& r = rects[i];
      const RgbaImage& cut = cuts->cuts[i];
      const bool inside = r.x >= 0 && r.y >= 0 && r.w >= 1 && r.h >= 1 && r.x + r.w <= 40 && r.y + r.h <= 30;
      if (!inside) {
        EXPECT_EQ(cut.width, 0u) << "rectangle " << i << " reaches past the picture";
        EXPECT_TRUE(cut.pixels.empty());
        continue;
      }
      ASSERT_EQ(cut.width, static_cast<std::uint32_t>(r.w));
      ASSERT_EQ(cut.height, static_cast<std::uint32_t>(r.h));
      for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x)
          ASSERT_EQ(pixel_at(cut, x, y), pixel_at(*whole, r.x + x, r.y + y)) << "rectangle " << i << " at " << x << "," << y;
    }
  }
  EXPECT_EQ(open_image_rgba_cuts(dir / "missing.png", rects).error(), "IMAGE_NOT_FOUND");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // reader opens the file.
  std::ofstream(dir / "broken.png") << "not a picture";
  EXPECT_EQ(open_image_rgba_cuts(dir / "broken.png", rects).error(), "IMAGE_OPEN_FAILED");
}

TEST(OpenImageRgbaTest, KeepsEveryPixelInPlace) {
  velto::testing::TempDir dir;
  const cv::Mat stored = velto::testing::textured_image(7, 4, CV_8UC4, 1);  // odd width: no padding tricks
  const auto image = open_image_rgba(velto::testing::write_png(dir / "image.png", stored));
  ASSERT_TRUE(image);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 7; ++x) {
      // OpenCV's at takes the row first, hence (y, x), while pixel_at takes x first.
      const auto bgra = stored.at<cv::Vec4b>(y, x);
      EXPECT_EQ(pixel_at(*image, x, y), (Pixel{bgra[2], bgra[1], bgra[0], bgra[3]})) << x << "," << y;
    }
}

TEST(OpenImageRgbaTest, TellsAMissingFileFromOneThatIsNoImage) {
  velto::testing::TempDir dir;
  std::ofstream(dir / "notes.png") << "not an image";
  {
    // Half of a valid encoding keeps a good signature and header, so the failure has to come from
    // the incomplete data that follows.
    std::vector<uchar> png;
    cv::imencode(".png", velto::testing::textured_image(64, 64, CV_8UC3, 2), png);
    std::ofstream(dir / "truncated.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size() / 2));
  }
  // A folder exists, so it must give the open failure and not the not-found code.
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
  // The PNG signature is intact and only what follows is junk. Binary mode matters because the
  // signature itself contains line-ending bytes that a text stream could translate.
  std::ofstream(corrupt, std::ios::binary) << "\x89PNG\r\n\x1a\n" << std::string(64, 'x');
  // Declared outside the lambda so the result outlives the capture. A default expected holds a
  // value, so the later ASSERT_FALSE also proves that the call stored an error.
  std::expected<RgbaImage, std::string> image;
  const auto events = velto::testing::logged_events([&] { image = open_image_rgba(corrupt); });
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "IMAGE_OPEN_FAILED");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["fields"]["category"], "image");
  EXPECT_EQ(events[0]["fields"]["message"], corrupt.string() + " does not decode as an image");
}

// Bitwise CRC-32 as PNG uses it: start from all ones, invert at the end. Subtracting the low bit
// from zero gives a mask of all ones or all zeros, which applies the polynomial only when that bit
// is set. Reading bytes as unsigned char prevents sign extension into the upper bits.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Fills from the last byte backwards, taking the low byte each time: 30000 is 0x7530, so a count
// of 2 writes 0x75 then 0x30. It overwrites in place and never grows the string, so the range must
// already exist.
void put_big_endian(std::string& bytes, std::size_t at, std::uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i, value >>= 8) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
}

std::string encoded(const char* extension) {
  std::vector<uchar> file;
  cv::imencode(extension, velto::testing::textured_image(8, 8, CV_8UC3, 2), file);
  return std::string(file.begin(), file.end());
}

// A small genuine file whose header is made to announce another size (the PNG header's checksum
// made good again): how a hostile template of a few bytes looks to the reader.
std::string png_announcing(std::uint32_t width, std::uint32_t height) {
  std::string png = encoded(".png");
  put_big_endian(png, 16, width, 4);
  put_big_endian(png, 20, height, 4);
  // The checksum covers the chunk type and its 13 data bytes, 17 in all from offset 12, so it must
  // be computed after both sizes are written.
  put_big_endian(png, 29, crc32(png.substr(12, 17)), 4);
  return png;
}

std::string jpeg_announcing(std::uint32_t width, std::uint32_t height) {
  std::string jpeg = encoded(".jpg");
  // FF C0 opens a baseline frame header. Two marker bytes, two length bytes and one precision byte
  // precede the sizes, which puts height at +5 and width at +7, the reverse of PNG's order. No
  // checksum needs renewing.
  const auto frame = jpeg.find("\xFF\xC0");
  EXPECT_NE(frame, std::string::npos);
  put_big_endian(jpeg, frame + 5, height, 2);
  put_big_endian(jpeg, frame + 7, width, 2);
  return jpeg;
}

// The cases separate the two limits. 40000x1 breaks only the side limit, while 16384x16384 has
// legal sides but 268435456 pixels, twice the total allowed. For sides of 2^32-1 a 32-bit product
// would wrap to 1 and look tiny.
TEST(OpenImageRgbaTest, APictureLargerThanAScreenIsRefusedFromItsHeader) {
  velto::testing::TempDir dir;
  const std::string bound = " pixels, larger than a screen shows (at most 32767 on a side and 134217728 in all)";
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;  // after the path
  } cases[] = {
      {"a PNG of 20000x20000", png_announcing(20000, 20000), " is 20000x20000" + bound},
      {"a PNG wider than an X screen", png_announcing(40000, 1), " is 40000x1" + bound},
      {"a PNG of 2^32-1 on a side", png_announcing(0xFFFFFFFFu, 0xFFFFFFFFu), " is 4294967295x4294967295" + bound},
      {"a JPEG of 30000x30000", jpeg_announcing(30000, 30000), " is 30000x30000" + bound},
      {"a JPEG of 16384x16384", jpeg_announcing(16384, 16384), " is 16384x16384" + bound},
  };
  for (const auto& c : cases) {
    const auto path = dir / "hostile.img";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    std::expected<RgbaImage, std::string> image;
    const auto events = velto::testing::logged_events([&] { image = open_image_rgba(path); });
    ASSERT_FALSE(image) << c.what;
    EXPECT_EQ(image.error(), "IMAGE_OPEN_FAILED") << c.what;
    ASSERT_EQ(events.size(), 1u) << c.what;
    // The error code is the same as for a failed decode, so only this message, with the announced
    // size in it, shows that the size check did the refusing.
    EXPECT_EQ(events[0]["fields"]["message"], path.string() + c.message) << c.what;
  }
  // The headers are read where they are: the same files at their own size still open.
  for (const auto* extension : {".png", ".jpg"}) {
    const auto path = dir / (std::string("fine") + extension);
    std::ofstream(path, std::ios::binary) << encoded(extension);
    const auto image = open_image_rgba(path);
    ASSERT_TRUE(image) << extension << ": " << image.error();
    EXPECT_EQ(image->width, 8u);
    EXPECT_EQ(image->height, 8u);
  }
}

}  // namespace
}  // namespace velto::matcher
