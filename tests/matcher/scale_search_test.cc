// The search over all scales at once cuts the work into tiles run on several threads; it must give
// what one plain match of the whole picture per scale gives, to the last bit of every score.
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
};

// A picture with two exact copies of one patch far apart (in different tiles): the plain search
// answers the upper one, and so must the tiled one.
cv::Mat with_copy(cv::Mat image, cv::Rect from, cv::Point to) {
  image(from).copyTo(image(cv::Rect(to, from.size())));
  return image;
}

std::vector<Case> cases() {
  const std::vector<float> five = {0.8f, 0.9f, 1.0f, 1.1f, 1.2f};
  return {
      {"full HD, grey", textured_image(1920, 1080, CV_8UC1, 1), {1200, 600, 64, 64}, five},
      {"full HD, colour", textured_image(1920, 1080, CV_8UC3, 2), {37, 1000, 64, 64}, five},
      {"full HD, target near the bottom", textured_image(1920, 1080, CV_8UC1, 3), {1800, 1010, 64, 64}, five},
      {"tall and narrow", textured_image(300, 2000, CV_8UC1, 4), {100, 1500, 48, 40}, five},
      {"odd sizes", textured_image(1001, 777, CV_8UC1, 5), {500, 300, 31, 57}, five},
      {"too short for a second band", textured_image(640, 300, CV_8UC1, 6), {10, 200, 64, 64}, five},
      {"large template", textured_image(1280, 1024, CV_8UC1, 7), {200, 400, 180, 140}, {0.5f, 1.0f, 1.5f}},
      {"two copies far apart", with_copy(textured_image(1920, 1080, CV_8UC1, 8), {100, 50, 64, 64}, {900, 950}),
       {100, 50, 64, 64}, five},
      // Search squares of tracking: the smaller scales make a map of two tiles each way, the second
      // cut short by the edge.
      {"360 square", textured_image(360, 360, CV_8UC1, 10), {148, 148, 64, 64}, five},
      {"420 by 300, template off the centre", textured_image(420, 300, CV_8UC1, 11), {300, 20, 52, 60}, five},
      {"two copies side by side in one row of tiles",
       with_copy(textured_image(400, 360, CV_8UC1, 12), {20, 100, 48, 48}, {320, 100}), {20, 100, 48, 48}, five},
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

TEST(ScaleSearchTest, AllScalesAtOnceGiveExactlyWhatEachScaleAloneGives) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const cv::Mat image = grey(c.image);
    const cv::Mat templ = image(c.cut).clone();
    const std::vector<ScaleOutcome> together = search_scales(image, templ, c.scales);
    ASSERT_EQ(together.size(), c.scales.size());
    int matched = 0;
    for (std::size_t i = 0; i < c.scales.size(); ++i) {
      SCOPED_TRACE("scale " + std::to_string(c.scales[i]));
      const ScaleOutcome alone = scale_outcome(image, templ, c.scales[i]);
      ASSERT_EQ(together[i].kind, alone.kind);
      if (alone.kind != ScaleOutcome::Kind::matched) continue;
      ++matched;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(together[i].candidate.score), std::bit_cast<std::uint32_t>(alone.candidate.score))
          << together[i].candidate.score << " against " << alone.candidate.score;
      EXPECT_EQ(together[i].candidate.scale, alone.candidate.scale);
      EXPECT_EQ(together[i].candidate.x, alone.candidate.x);
      EXPECT_EQ(together[i].candidate.y, alone.candidate.y);
      EXPECT_EQ(together[i].candidate.width, alone.candidate.width);
      EXPECT_EQ(together[i].candidate.height, alone.candidate.height);
    }
    EXPECT_GT(matched, 0) << "the case must match at least one scale";
  }
}

TEST(ScaleSearchTest, WhereEveryPositionScoresTheSameTheFirstOneIsAnswered) {
  // A flat picture has no variance under any window: every score is exactly 0, in every band.
  const cv::Mat image(1080, 1920, CV_8UC1, cv::Scalar(128));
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

}  // namespace
}  // namespace velto::matcher
