/*
 * Checks resize_bilinear on RGBA bytes with a table of small pictures, each resized once and
 * compared byte for byte, so rounding counts as much as the weights.
 */
#include "matcher/resize_bilinear.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velto::matcher {
namespace {

using Pixels = std::vector<std::uint8_t>;

// Each row's source has its channels apart, so a mixed-up channel or row order shows.
TEST(ResizeBilinearTest, SamplesAtAlignedCentresAndClampsAtTheEdges) {
  // Doubling 2 pixels to 4 puts target 1 at (1 + 0.5) * 2 / 4 - 0.5 = 0.25, so 0 and 200 give 50,
  // and target 0 falls at -0.25 and is clamped. Halving gives 61 / 4 = 15.25, so 15, and an alpha
  // of 510 / 4 = 127.5, which rounds up to 128.
  struct Case {
    const char* what;
    RgbaImage source;
    std::uint32_t width, height;
    Pixels expected;
  } cases[] = {
      {"the same size keeps every pixel",
       {2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}, 2, 2,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"halving both ways averages the four pixels, rounded",
       {2, 2, {0, 100, 200, 255, 10, 100, 200, 255, 20, 100, 0, 0, 31, 100, 0, 0}}, 1, 1,
       {15, 100, 100, 128}},
      {"doubling a row weighs the neighbours a quarter and three quarters; the ends keep their pixel",
       {2, 1, {0, 200, 40, 255, 200, 0, 40, 0}}, 4, 1,
       {0, 200, 40, 255, 50, 150, 40, 191, 150, 50, 40, 64, 200, 0, 40, 0}},
      {"doubling a column interpolates between rows alike",
       {1, 2, {0, 0, 0, 0, 200, 100, 40, 255}}, 1, 4,
       {0, 0, 0, 0, 50, 25, 10, 64, 150, 75, 30, 191, 200, 100, 40, 255}},
      {"one pixel fills any size",
       {1, 1, {9, 8, 7, 6}}, 3, 2,
       {9, 8, 7, 6, 9, 8, 7, 6, 9, 8, 7, 6, 9, 8, 7, 6, 9, 8, 7, 6, 9, 8, 7, 6}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resize_bilinear(c.source, c.width, c.height), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace velto::matcher
