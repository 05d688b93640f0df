/*
 * Checks the colour summary of an RGBA image: a circular mean hue in degrees, mean saturation and
 * value, and the share of opaque pixels that count as coloured. Most tests build tiny images from
 * repeating pixels, so the expected numbers can be worked out by hand; one goes through a PNG file
 * to pin the channel order. A pixel first has to be opaque, then reach both the saturation and the
 * value floor. No result is returned when no pixel passes, or when the requested region is empty
 * or not wholly inside the image.
 */
#include "tools/builtins/locate_target/hue_stats.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "matcher/open_image.h"
#include "matcher/test_images.h"
#include "support/temp_dir.h"

namespace velto::tools::locate_target {
namespace {

using Pixel = std::array<std::uint8_t, 4>;
// Channels are in red, green, blue, alpha order, the reverse colour order of the OpenCV pictures
// used further down.
constexpr Pixel kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kGreen{0, 255, 0, 255}, kGrey{128, 128, 128, 255},
    kBlack{0, 0, 0, 255};

// A width x height image whose pixels cycle through `pattern`, row after row.
RgbaImage image_of(std::uint32_t width, std::uint32_t height, const std::vector<Pixel>& pattern) {
  RgbaImage image{width, height, {}};
  // The pattern index runs on across row ends and does not restart with each row. Four bytes are
  // appended per pixel, so the buffer ends up width x height x 4 bytes long.
  for (std::uint32_t i = 0; i < width * height; ++i)
    image.pixels.insert(image.pixels.end(), pattern[i % pattern.size()].begin(), pattern[i % pattern.size()].end());
  return image;
}

TEST(HueStatsTest, MeasuresTheColourOfTheOpaquePixels) {
  struct Case {
    const char* what;
    std::vector<Pixel> pattern;
    float min_saturation, min_value;
    // In the order hue, saturation, value, coverage. Dark green has value 102 / 255 = 0.4, and the
    // pastel has saturation (255 - 153) / 255 = 0.4. For red with 51 of blue the hue is 60 x (0 -
    // 51) / 255 = -12, which wraps to 348.
    HueStats expected;
  } cases[] = {
      {"pure red is hue 0, never 360", {kRed}, 0.2f, 0.2f, {0.0f, 1.0f, 1.0f, 1.0f}},
      {"red and blue at equal weight meet at 300, the circular mean", {kRed, kBlue}, 0.2f, 0.2f,
       {300.0f, 1.0f, 1.0f, 1.0f}},
      {"half grey: coverage counts the coloured share", {kGreen, kGrey}, 0.2f, 0.2f, {120.0f, 1.0f, 1.0f, 0.5f}},
      {"transparent pixels are not counted at all", {kGreen, {255, 0, 0, 15}}, 0.2f, 0.2f,
       {120.0f, 1.0f, 1.0f, 1.0f}},
      {"alpha 16 is opaque", {{0, 0, 255, 16}}, 0.2f, 0.2f, {240.0f, 1.0f, 1.0f, 1.0f}},
      {"dark green: value is the brightest channel", {{0, 102, 0, 255}}, 0.2f, 0.2f, {120.0f, 1.0f, 0.4f, 1.0f}},
      {"value below the floor is not coloured", {{0, 102, 0, 255}, kRed}, 0.2f, 0.5f, {0.0f, 1.0f, 1.0f, 0.5f}},
      {"pastel: saturation is delta over max", {{255, 153, 153, 255}}, 0.2f, 0.2f, {0.0f, 0.4f, 1.0f, 1.0f}},
      {"a red hue below zero wraps to the top of the circle", {{255, 0, 51, 255}}, 0.2f, 0.2f,
       {348.0f, 1.0f, 1.0f, 1.0f}},
      {"with both floors 0 every opaque pixel counts; black weighs nothing in the hue", {kBlack, kRed}, 0.0f, 0.0f,
       {0.0f, 0.5f, 0.5f, 1.0f}},
  };
  for (const auto& c : cases) {
    // Sixteen pixels divide evenly between the one or two colours of each pattern, so two-colour
    // cases are an exact half and half.
    const auto stats = hue_stats(image_of(4, 4, c.pattern), std::nullopt, c.min_saturation, c.min_value);
    ASSERT_TRUE(stats) << c.what;
    EXPECT_NEAR(stats->hue, c.expected.hue, 1e-3) << c.what;
    EXPECT_NEAR(stats->saturation, c.expected.saturation, 1e-6) << c.what;
    EXPECT_NEAR(stats->value, c.expected.value, 1e-6) << c.what;
    EXPECT_NEAR(stats->coverage, c.expected.coverage, 1e-6) << c.what;
    // The tolerance above would accept a hue slightly below 0, so the range is checked separately:
    // 0 is included, 360 is not.
    EXPECT_GE(stats->hue, 0.0f) << c.what;
    EXPECT_LT(stats->hue, 360.0f) << c.what;
  }
}

TEST(HueStatsTest, MeasuresAPngAsStoredWithItsChannelsInOrder) {
  // A red button on grey, written the way OpenCV stores colour (blue first): read back with the
  // channels swapped, red would come out as blue, hue 240.
  velto::testing::TempDir dir;
  cv::Mat picture(20, 40, CV_8UC3, cv::Scalar(128, 128, 128));
  // OpenCV orders the channels blue, green, red, so this is a red of 200. The rectangle covers 20
  // x 10 = 200 of the 40 x 20 = 800 pixels.
  picture(cv::Rect(10, 5, 20, 10)).setTo(cv::Scalar(0, 0, 200));
  const auto image = matcher::open_image_rgba(velto::testing::write_png(dir / "button.png", picture));
  ASSERT_TRUE(image);

  const auto whole = hue_stats(*image, std::nullopt, 0.2f, 0.2f);
  ASSERT_TRUE(whole);
  EXPECT_NEAR(whole->hue, 0.0f, 1e-3);
  EXPECT_NEAR(whole->saturation, 1.0f, 1e-6);
  EXPECT_NEAR(whole->value, 200.0f / 255.0f, 1e-5);  // a single-precision sum of 200 values
  EXPECT_NEAR(whole->coverage, 0.25f, 1e-6);  // 200 of 800 pixels

  // The region matches the button exactly, so coverage rises from a quarter to 1: it is measured
  // against the opaque pixels of the region, not of the whole image.
  const auto button = hue_stats(*image, Region{10, 5, 20, 10}, 0.2f, 0.2f);
  ASSERT_TRUE(button);
  EXPECT_NEAR(button->coverage, 1.0f, 1e-6);
  EXPECT_FALSE(hue_stats(*image, Region{0, 0, 10, 20}, 0.2f, 0.2f)) << "the grey margin has no colour";
}

TEST(HueStatsTest, AMeanAHairBelowZeroIsZeroNotThreeSixty) {
  // Hues 359.76 and 0.24 at equal weight: the sum of sines rounds to about -1.7e-7, and the mean
  // -4.8e-6 degrees plus 360 rounds to 360.0f, which is the same direction as 0.
  const auto stats = hue_stats(image_of(2, 1, {{255, 0, 1, 255}, {255, 1, 0, 255}}), std::nullopt, 0.2f, 0.2f);
  ASSERT_TRUE(stats);
  // Compared exactly, because the point is which end of the circle is returned. Near 360
  // neighbouring floats lie about 3e-5 apart, so a value 4.8e-6 below it cannot be represented and
  // would come out as 360 itself.
  EXPECT_EQ(stats->hue, 0.0f);
}

TEST(HueStatsTest, GivesNothingWithoutAnOpaqueOrAColouredPixel) {
  // Alpha 15 is one below the lowest opaque value, 16. The pale red has saturation (255 - 204) /
  // 255 = 0.2, which misses its floor of 0.3, while greys, black and white have no difference
  // between channels at all.
  struct Case {
    const char* what;
    std::vector<Pixel> pattern;
    float min_saturation;
  } cases[] = {
      {"fully transparent, whatever the colours", {{255, 0, 0, 15}, {0, 255, 0, 0}}, 0.2f},
      {"grey has saturation 0", {kGrey, kBlack, {255, 255, 255, 255}}, 0.2f},
      {"saturation below the floor", {{255, 204, 204, 255}}, 0.3f},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(hue_stats(image_of(3, 3, c.pattern), std::nullopt, c.min_saturation, 0.2f)) << c.what;
}

TEST(HueStatsTest, ARegionMustLieInsideTheImage) {
  // Left half red, right half blue, 8 x 4.
  RgbaImage image{8, 4, {}};
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 8; ++column) {
      // Columns 0 to 3 are red and 4 to 7 blue, so the hue of a region reveals whether its offset
      // was applied: 0 on the left, 240 on the right.
      const Pixel& p = column < 4 ? kRed : kBlue;
      image.pixels.insert(image.pixels.end(), p.begin(), p.end());
    }
  const auto stats = [&](Region r) { return hue_stats(image, r, 0.2f, 0.2f); };

  // 4 + 4 equals the width of 8, and in the bottom case 3 + 1 equals the height of 4. An end equal
  // to the size is still inside.
  const auto right = stats({4, 0, 4, 4});  // ends exactly at the right edge
  ASSERT_TRUE(right);
  EXPECT_NEAR(right->hue, 240.0f, 1e-3);
  const auto bottom_left = stats({0, 3, 4, 1});  // ends exactly at the bottom edge
  ASSERT_TRUE(bottom_left);
  EXPECT_NEAR(bottom_left->hue, 0.0f, 1e-3);

  // 5 + 4 is 9 against a width of 8. The region still overlaps the image, but it is refused and
  // not clipped.
  EXPECT_FALSE(stats({5, 0, 4, 4})) << "one pixel past the right edge";
  EXPECT_FALSE(stats({0, 1, 4, 4})) << "one pixel past the bottom edge";
  EXPECT_FALSE(stats({0, 0, 0, 4})) << "no width";
  EXPECT_FALSE(stats({0, 0, 4, 0})) << "no height";
  // In 32 bits the largest value plus 2 wraps round to 1, which would look like an end well inside
  // the image. The bounds check has to hold without that wrap, or pixels far outside the buffer
  // would be read.
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  EXPECT_FALSE(stats({kMax, 0, 2, 1})) << "x + w overflows 32 bits";
  EXPECT_FALSE(stats({0, kMax, 1, 2})) << "y + h overflows 32 bits";
}

}  // namespace
}  // namespace velto::tools::locate_target
