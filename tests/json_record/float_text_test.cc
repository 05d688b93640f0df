/*
 * Pins the text `float_text` gives for floating values: the fewest digits that read back as the
 * same value at the argument's own width. Two tables cover 32 and 64 bits, including the
 * magnitudes where decimal form gives way to an exponent, and a last test covers infinities and
 * NaN.
 */
#include "json_record/float_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace velto::json_record {
namespace {

TEST(FloatTextTest, WritesThirtyTwoBitFloatsShortestAtTheirOwnWidth) {
  struct Case {
    // Must stay `float`: a `double` field would widen 0.8f and select the 64-bit text.
    float value;
    const char* text;
  } cases[] = {
      {0.8f, "0.8"},          // not the 64-bit expansion 0.800000011920929
      {20.0f, "20.0"},        // whole numbers keep one fraction digit
      {0.1f, "0.1"},
      {0.2f, "0.2"},
      {0.75f, "0.75"},
      {1.1f, "1.1"},
      {-2.5f, "-2.5"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1e20f, "1e20"},        // exponent form, no "+"
      {1.5e-7f, "1.5e-7"},
      {1e-6f, "0.000001"},    // still decimal at the lower edge
      {1e-7f, "1e-7"},
      {1e12f, "1000000000000.0"},  // largest decimal magnitude for 32 bits
      {1e13f, "1e13"},
      {1.25e13f, "1.25e13"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

// The decimal range differs from that of 32 bits: here 1e-5 is still decimal and 1e-6 is not,
// while 1e15 is written out in full.
TEST(FloatTextTest, WritesSixtyFourBitFloatsShortest) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.75, "0.75"},
      {0.65, "0.65"},
      {static_cast<double>(0.8f), "0.800000011920929"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},  // largest decimal magnitude for 64 bits
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1.8446744073709552e19, "1.8446744073709552e19"},
      {0.0001, "0.0001"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {123456.789, "123456.789"},
      {-1e300, "-1e300"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

// JSON has no literal for these values, so the results are not JSON numbers.
TEST(FloatTextTest, NamesNonFiniteValuesForMessages) {
  EXPECT_EQ(float_text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(float_text(-std::numeric_limits<float>::infinity()), "-inf");
  EXPECT_EQ(float_text(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

}  // namespace
}  // namespace velto::json_record
