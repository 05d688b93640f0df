// The search through the picture's spectrum: its places and scores against cv::matchTemplate (the
// search as a whole is compared in scale_search_test.cc), and the template terms kept between
// searches.
#include "matcher/spectral_correlation.h"

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "matcher/test_images.h"

namespace velto::matcher {
namespace {

using testing::textured_image;

Peak plain_peak(const cv::Mat& picture, const cv::Mat& templ) {
  cv::Mat scores;
  cv::matchTemplate(picture, templ, scores, cv::TM_CCOEFF_NORMED);
  Peak peak;
  cv::minMaxLoc(scores, nullptr, &peak.score, nullptr, &peak.at);
  return peak;
}

TEST(SpectralCorrelationTest, FindsWhatThePlainMatchFindsWithTheSameGuardsAndClamps) {
  // A flat band: windows without variance score exactly 0 there, as in the plain match, and a
  // template of the band's grey with a little texture scores nowhere near its place.
  cv::Mat banded = textured_image(300, 200, CV_8UC1, 21);
  banded(cv::Rect(0, 120, 300, 80)).setTo(cv::Scalar(90));
  cv::Mat inverted;
  cv::bitwise_not(textured_image(60, 50, CV_8UC1, 22), inverted);
  cv::Mat with_inverse = textured_image(250, 250, CV_8UC1, 23);
  inverted.copyTo(with_inverse(cv::Rect(100, 100, 60, 50)));

  struct Case {
    std::string name;
    cv::Mat picture;
    std::vector<cv::Rect> cuts;  // templates cut from the picture
    std::vector<cv::Mat> others;  // templates from elsewhere
  } cases[] = {
      {"several templates at once, at both corners and inside", textured_image(360, 360, CV_8UC1, 24),
       {{0, 0, 64, 64}, {296, 296, 64, 64}, {100, 37, 51, 77}}, {}},
      {"odd widths and heights", textured_image(377, 241, CV_8UC1, 25), {{13, 200, 31, 41}, {346, 0, 31, 17}}, {}},
      {"a flat band in the picture", banded, {{40, 60, 48, 48}}, {textured_image(48, 48, CV_8UC1, 26)}},
      {"the inverse of a template is its worst place", with_inverse, {}, {textured_image(60, 50, CV_8UC1, 22)}},
      {"one place only", textured_image(70, 40, CV_8UC1, 27), {{0, 0, 70, 40}}, {}},
      {"a single row", textured_image(200, 1, CV_8UC1, 28), {{57, 0, 30, 1}}, {}},
      {"a single column", textured_image(1, 151, CV_8UC1, 29), {{0, 90, 1, 25}}, {}},
      // Too large for one spectrum: searched in tiles, whose places must meet without a gap.
      {"a window in tiles, templates at its corners, astride the tiles' edges and of other sizes",
       textured_image(1000, 700, CV_8UC1, 41),
       {{0, 0, 64, 64}, {936, 636, 64, 64}, {330, 320, 64, 64}, {660, 640, 51, 60}, {333, 10, 77, 40}}, {}},
      {"a template as wide as the picture", textured_image(900, 400, CV_8UC1, 42), {{0, 200, 900, 30}}, {}},
      {"a flat band across tiles", [] {
         cv::Mat wide = textured_image(1300, 600, CV_8UC1, 43);
         wide(cv::Rect(0, 300, 1300, 120)).setTo(cv::Scalar(200));
         return wide;
       }(), {{700, 250, 60, 60}}, {textured_image(48, 48, CV_8UC1, 44)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<cv::Mat> templates = c.others;
    for (const cv::Rect& cut : c.cuts) templates.push_back(c.picture(cut).clone());
    const std::vector<Peak> found = best_places(c.picture, templates, nullptr);
    ASSERT_EQ(found.size(), templates.size());
    for (std::size_t i = 0; i < templates.size(); ++i) {
      SCOPED_TRACE("template " + std::to_string(i));
      const Peak plain = plain_peak(c.picture, templates[i]);
      EXPECT_EQ(found[i].at, plain.at);
      EXPECT_NEAR(found[i].score, plain.score, 2e-4);
      EXPECT_LE(found[i].score, 1.0);
    }
  }
}

// A picture too large for one spectrum is searched in tiles. Templates cut at every place along a
// diagonal across where the first tiles meet (wherever their length puts that between 250 and 450
// pixels) are each found where they were cut: a place that no tile held, or one correlated past its
// tile's edge, would be found elsewhere or score lower.
TEST(SpectralCorrelationTest, TilesMeetWithoutAGapOrAnOverlapTooShort) {
  const cv::Mat picture = textured_image(1000, 760, CV_8UC1, 45);
  std::vector<cv::Point> cuts;
  std::vector<cv::Mat> templates;
  for (int at = 250; at <= 450; ++at) {
    cuts.emplace_back(at, at);
    templates.push_back(picture(cv::Rect(cuts.back(), cv::Size(80, 72))).clone());
  }
  const std::vector<Peak> found = best_places(picture, templates, nullptr);
  ASSERT_EQ(found.size(), templates.size());
  for (std::size_t i = 0; i < templates.size(); ++i) {
    EXPECT_EQ(found[i].at, cuts[i]);
    EXPECT_GT(found[i].score, 0.9999) << cuts[i];
  }
}

TEST(SpectralCorrelationTest, KeptTermsGiveTheVerySameAnswerAndFollowTheTemplatesPixels) {
  const cv::Mat picture = textured_image(360, 360, CV_8UC1, 31);
  cv::Mat templ = picture(cv::Rect(150, 40, 64, 64)).clone();
  const std::vector<cv::Mat> one{templ};
  KeptTemplateTerms kept;

  const Peak fresh = best_places(picture, one, nullptr)[0];
  const Peak first = best_places(picture, one, &kept)[0];
  EXPECT_EQ(kept.size(), 1u);
  const Peak again = best_places(picture, one, &kept)[0];
  EXPECT_EQ(kept.size(), 1u) << "the second search took the kept terms";
  for (const Peak& p : {first, again}) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(p.score), std::bit_cast<std::uint64_t>(fresh.score));
    EXPECT_EQ(p.at, fresh.at);
  }

  // The same buffer with other pixels is another template: its terms are made anew.
  picture(cv::Rect(20, 250, 64, 64)).copyTo(templ);
  const Peak moved = best_places(picture, one, &kept)[0];
  EXPECT_EQ(moved.at, cv::Point(20, 250));
  EXPECT_EQ(kept.size(), 2u);

  // Another transform size is another entry too.
  const cv::Mat larger = textured_image(400, 380, CV_8UC1, 32);
  EXPECT_EQ(best_places(larger, one, &kept)[0].at, plain_peak(larger, templ).at);
  EXPECT_EQ(kept.size(), 3u);
}

TEST(SpectralCorrelationTest, KeptTermsStayWithinTheirCountAndBytes) {
  KeptTemplateTerms kept;
  const auto terms_of = [](cv::Size spectrum) { return TemplateTerms{cv::Mat(spectrum, CV_32F, cv::Scalar(0)), 1.0}; };
  const int count = static_cast<int>(KeptTemplateTerms::kCapacity) + 4;
  for (int i = 0; i < count; ++i) {
    const cv::Mat templ(8, 8, CV_8UC1, cv::Scalar(i));
    kept.keep(templ, {64, 64}, terms_of({64, 64}));
    EXPECT_LE(kept.size(), KeptTemplateTerms::kCapacity);
  }
  EXPECT_EQ(kept.size(), KeptTemplateTerms::kCapacity);
  EXPECT_EQ(kept.find(cv::Mat(8, 8, CV_8UC1, cv::Scalar(3)), {64, 64}), nullptr) << "the oldest went first";
  EXPECT_NE(kept.find(cv::Mat(8, 8, CV_8UC1, cv::Scalar(count - 1)), {64, 64}), nullptr);

  // Spectra of 1024 x 1024 floats, 4 MiB each.
  const std::size_t fit = KeptTemplateTerms::kBytes / (1024u * 1024u * 4u);
  for (int i = 0; i < 8; ++i) kept.keep(cv::Mat(8, 8, CV_8UC1, cv::Scalar(100 + i)), {1024, 1024}, terms_of({1024, 1024}));
  EXPECT_LE(kept.size(), fit);
  EXPECT_NE(kept.find(cv::Mat(8, 8, CV_8UC1, cv::Scalar(107)), {1024, 1024}), nullptr);
}

}  // namespace
}  // namespace velto::matcher
