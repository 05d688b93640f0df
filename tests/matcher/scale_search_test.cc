// The search over all scales at once runs on several threads: an 8-bit picture through its spectrum,
// whole or in tiles, which must find the places one plain match of the whole picture per scale finds,
// with the scores up to float rounding; a picture of another kind scale by scale with the plain
// match, to the last bit of every score.
#include "matcher/scale_search.h"

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "test_images.h"

namespace velto::matcher {
namespace {

using testing::textured_image;

struct Case {
  std::string name;
  cv::Mat image;
  cv::Rect cut;  // where the template comes from
  std::vector<float> scales;
  // Where the picture holds an exact copy of the template's surroundings: `shift` away from the
  // cut. The two places score the same in exact arithmetic, and which one a search answers is a
  // matter of rounding: the spectrum rounds its own way.
  cv::Point shift;
};

// A picture with two exact copies of one patch far apart (in different tiles).
cv::Mat with_copy(cv::Mat image, cv::Rect from, cv::Point to) {
  image(from).copyTo(image(cv::Rect(to, from.size())));
  return image;
}

cv::Mat as_float(const cv::Mat& image) {
  cv::Mat out;
  image.convertTo(out, CV_32F);
  return out;
}

std::vector<Case> cases() {
  const std::vector<float> five = {0.8f, 0.9f, 1.0f, 1.1f, 1.2f};
  return {
      {"full HD, grey", textured_image(1920, 1080, CV_8UC1, 1), {1200, 600, 64, 64}, five},
      {"full HD, floating point", as_float(textured_image(1920, 1080, CV_8UC1, 15)), {700, 300, 64, 64}, five},
      {"full HD, colour", textured_image(1920, 1080, CV_8UC3, 2), {37, 1000, 64, 64}, five},
      {"full HD, target near the bottom", textured_image(1920, 1080, CV_8UC1, 3), {1800, 1010, 64, 64}, five},
      {"tall and narrow", textured_image(300, 2000, CV_8UC1, 4), {100, 1500, 48, 40}, five},
      {"odd sizes", textured_image(1001, 777, CV_8UC1, 5), {500, 300, 31, 57}, five},
      {"too short for a second band", textured_image(640, 300, CV_8UC1, 6), {10, 200, 64, 64}, five},
      {"large template", textured_image(1280, 1024, CV_8UC1, 7), {200, 400, 180, 140}, {0.5f, 1.0f, 1.5f}},
      {"two copies far apart", with_copy(textured_image(1920, 1080, CV_8UC1, 8), {100, 50, 64, 64}, {900, 950}),
       {100, 50, 64, 64}, five, {800, 900}},
      // Search squares of tracking, searched through one spectrum, at even and odd transform sizes.
      {"360 square", textured_image(360, 360, CV_8UC1, 10), {148, 148, 64, 64}, five},
      {"420 by 300, template off the centre", textured_image(420, 300, CV_8UC1, 11), {300, 20, 52, 60}, five},
      {"odd transform sizes", textured_image(361, 359, CV_8UC1, 13), {0, 295, 64, 64}, five},
      {"as large as the template", textured_image(64, 64, CV_8UC1, 14), {0, 0, 64, 64}, {1.0f}},
      {"two copies side by side",
       with_copy(textured_image(400, 360, CV_8UC1, 12), {20, 100, 48, 48}, {320, 100}), {20, 100, 48, 48}, five, {300, 0}},
      {"scales that are skipped among them", textured_image(800, 900, CV_8UC1, 9), {0, 0, 64, 64},
       {-1.0f, 0.0f, 1.0f, 40.0f, 0.01f, 1.2f}},
  };
}

cv::Mat grey(const cv::Mat& image) {
  if (image.channels() == 1) return image;
  cv::Mat out;
  cv::cvtColor(image, out, cv::COLOR_BGR2GRAY);
  return out;
}

// Float rounding of a transform of a few hundred thousand values against OpenCV's own.
constexpr float kRounding = 2e-4f;

TEST(ScaleSearchTest, AllScalesAtOnceGiveWhatEachScaleAloneGives) {
  int exactly = 0, by_spectrum = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const cv::Mat image = grey(c.image);
    const cv::Mat templ = image(c.cut).clone();
    const bool exact = image.depth() != CV_8U;
    (exact ? exactly : by_spectrum)++;
    const std::vector<ScaleOutcome> together = search_scales(image, templ, c.scales);
    ASSERT_EQ(together.size(), c.scales.size());
    int matched = 0;
    for (std::size_t i = 0; i < c.scales.size(); ++i) {
      SCOPED_TRACE("scale " + std::to_string(c.scales[i]));
      const ScaleOutcome alone = scale_outcome(image, templ, c.scales[i]);
      ASSERT_EQ(together[i].kind, alone.kind);
      if (alone.kind != ScaleOutcome::Kind::matched) continue;
      ++matched;
      if (exact) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(together[i].candidate.score),
                  std::bit_cast<std::uint32_t>(alone.candidate.score))
            << together[i].candidate.score << " against " << alone.candidate.score;
      } else {
        EXPECT_NEAR(together[i].candidate.score, alone.candidate.score, kRounding);
      }
      EXPECT_EQ(together[i].candidate.scale, alone.candidate.scale);
      const cv::Point found(together[i].candidate.x, together[i].candidate.y), expected(alone.candidate.x, alone.candidate.y);
      if (exact || c.shift == cv::Point() || (found != expected + c.shift && found != expected - c.shift)) {
        EXPECT_EQ(found, expected);
      }
      EXPECT_EQ(together[i].candidate.width, alone.candidate.width);
      EXPECT_EQ(together[i].candidate.height, alone.candidate.height);
    }
    EXPECT_GT(matched, 0) << "the case must match at least one scale";
  }
  EXPECT_GT(exactly, 0);
  EXPECT_GT(by_spectrum, 0);
}

TEST(ScaleSearchTest, WhereEveryPositionScoresTheSameTheFirstOneIsAnswered) {
  // A flat picture has no variance under any window: every score is exactly 0, in every tile and
  // band of the spectrum.
  for (const cv::Size size : {cv::Size(1920, 1080), cv::Size(360, 360)}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const cv::Mat image(size, CV_8UC1, cv::Scalar(128));
    const cv::Mat templ = textured_image(64, 64, CV_8UC1, 10);
    const std::vector<float> scales = {0.8f, 1.0f, 1.2f};
    const std::vector<ScaleOutcome> found = search_scales(image, templ, scales);
    for (std::size_t i = 0; i < scales.size(); ++i) {
      SCOPED_TRACE("scale " + std::to_string(scales[i]));
      ASSERT_EQ(found[i].kind, ScaleOutcome::Kind::matched);
      EXPECT_EQ(found[i].candidate.score, 0.0f);
      EXPECT_EQ(found[i].candidate.x, 0);
      EXPECT_EQ(found[i].candidate.y, 0);
    }
  }
}

}  // namespace
}  // namespace velto::matcher
