/*
 * Checks match_template, which finds a template picture inside a screen picture over a list of
 * scales, against PNG files generated for each test. The successful cases compare its answer with
 * the known position of a cropped template and with the record that the lower-level matcher fills
 * for the same input. The failing cases check two channels: the short error code returned to the
 * caller, and the log, which holds the cause where something broke and stays empty where there was
 * simply no usable match.
 */
#include "tools/builtins/locate_target/template_match.h"

#include <gtest/gtest.h>

#include <expected>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "matcher/match_template_multiscale.h"
#include "matcher/test_images.h"
#include "support/logged_events.h"
#include "support/temp_dir.h"

namespace velto::tools::locate_target {
namespace {

using velto::testing::textured_image;
using velto::testing::write_png;

const std::vector<float> kFiveScales = {0.8f, 0.9f, 1.0f, 1.1f, 1.2f};

// The template is cut from the screen picture at (70, 50) with size 32 by 24, so the right answer
// is known exactly: that position, at scale 1.0.
class MatchTemplateTest : public ::testing::Test {
 protected:
  MatchTemplateTest() {
    const cv::Mat screen = textured_image(200, 150, CV_8UC3, 1);
    image = write_png(dir / "screen.png", screen);
    templ = write_png(dir / "template.png", screen(cv::Rect(70, 50, 32, 24)).clone());
  }

  velto::testing::TempDir dir;
  std::string image, templ;
};

TEST_F(MatchTemplateTest, CarriesEveryFieldOfTheMatchersRecord) {
  matcher::MatchResult record{};
  // Called directly with the same files and scales, so the scores and candidates below can be
  // compared for equality instead of being written down as numbers.
  ASSERT_EQ(matcher::match_template_multiscale(image.c_str(), templ.c_str(), kFiveScales.data(), 5, &record),
            matcher::kMatchFound);
  const auto match = match_template(image, templ, kFiveScales);
  ASSERT_TRUE(match) << match.error();
  EXPECT_EQ(match->x, 70);
  EXPECT_EQ(match->y, 50);
  EXPECT_EQ(match->width, 32);
  EXPECT_EQ(match->height, 24);
  EXPECT_EQ(match->score, record.best_score);
  EXPECT_EQ(match->scale, 1.0f);
  EXPECT_EQ(match->image_width, 200);
  EXPECT_EQ(match->image_height, 150);
  EXPECT_EQ(match->template_width, 32);
  EXPECT_EQ(match->template_height, 24);
  EXPECT_EQ(match->scales_tried, kFiveScales);
  // Five scales are tried but three candidates are expected. The size is asserted first because
  // the loop indexes the vector.
  ASSERT_EQ(match->candidates.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(match->candidates[i].score, record.candidates[i].score) << i;
    EXPECT_EQ(match->candidates[i].scale, record.candidates[i].scale) << i;
    EXPECT_EQ(match->candidates[i].x, record.candidates[i].x) << i;
    EXPECT_EQ(match->candidates[i].width, record.candidates[i].width) << i;
  }
}

TEST_F(MatchTemplateTest, ListsOnlyTheScalesThatWereMatched) {
  // Scale 0.0 leaves no template at all and 20.0 makes it 640 by 480, larger than the 200 by 150
  // screen, so 1.0 is the one scale left to report.
  const auto match = match_template(image, templ, std::vector<float>{0.0f, 1.0f, 20.0f});
  ASSERT_TRUE(match);
  EXPECT_EQ(match->scales_tried, std::vector<float>{1.0f});
  EXPECT_EQ(match->candidates.size(), 1u);
}

TEST_F(MatchTemplateTest, TurnsEachFailureIntoItsErrorCode) {
  const auto missing = (dir / "missing.png").string();
  // One solid colour has no variation for a correlation to work with, hence a code of its own.
  const auto flat = write_png(dir / "flat.png", cv::Mat(20, 20, CV_8UC3, cv::Scalar(0, 0, 255)));
  // Even at the smallest scale, 0.8, a width of 300 becomes 240, still wider than the 200 pixel
  // screen.
  const auto too_large = write_png(dir / "large.png", textured_image(300, 20, CV_8UC1, 2));
  // Up to the NUL the path names a real file; handing it on would read that file.
  const std::string image_with_nul = image + std::string("\0.bak", 5);
  // The explicit length of 5 keeps the NUL and the four characters after it; without it the string
  // would end at the NUL and nothing would be appended.
  const std::string templ_with_nul = templ + std::string("\0.bak", 5);
  const float nan = std::numeric_limits<float>::quiet_NaN();

  // With both files missing, the image's code is the one expected, so it takes precedence over the
  // template's.
  struct Case {
    const char* what;
    std::string image, templ;
    std::vector<float> scales;
    const char* error;
  } cases[] = {
      {"missing image", missing, templ, kFiveScales, "IMAGE_NOT_FOUND"},
      {"missing image and template", missing, missing, kFiveScales, "IMAGE_NOT_FOUND"},
      {"missing template", image, missing, kFiveScales, "TEMPLATE_NOT_FOUND"},
      {"flat template", image, flat, kFiveScales, "TEMPLATE_FLAT"},
      {"template too large at every scale", image, too_large, kFiveScales, "LOCATE_INTERNAL_ERROR"},
      {"no scales", image, templ, {}, "LOCATE_INTERNAL_ERROR"},
      {"a scale that is not a number", image, templ, {1.0f, nan}, "LOCATE_INTERNAL_ERROR"},
      {"image path with a NUL", image_with_nul, templ, kFiveScales, "LOCATE_INTERNAL_ERROR"},
      {"template path with a NUL", image, templ_with_nul, kFiveScales, "LOCATE_INTERNAL_ERROR"},
  };
  for (const auto& c : cases) {
    const auto match = match_template(c.image, c.templ, c.scales);
    ASSERT_FALSE(match) << c.what;
    EXPECT_EQ(match.error(), c.error) << c.what;
  }
}

// The code is all a tool may answer; what really went wrong must still be found in the log.
TEST_F(MatchTemplateTest, AFailureKeepsItsCauseInTheLogAndNoMatchLogsNothing) {
  const auto deep = write_png(dir / "deep.png", textured_image(200, 150, CV_16UC1, 3));
  const auto too_large = write_png(dir / "large.png", textured_image(300, 20, CV_8UC1, 2));
  const auto corrupt = dir / "corrupt.png";
  std::ofstream(corrupt, std::ios::binary) << "\x89PNG\r\n\x1a\n" << std::string(64, 'x');

  // A corrupt file gets the same code as a missing one, so the logged cause is what tells them
  // apart.
  struct Case {
    const char* what;
    std::string image, templ;
    const char* error;
    const char* cause;  // a part of the logged message; nullptr: nothing logged
  } cases[] = {
      {"OpenCV refuses 16-bit pixels", deep, templ, "LOCATE_INTERNAL_ERROR", "matchTemplate"},
      {"a corrupt template", image, corrupt.string(), "TEMPLATE_NOT_FOUND", "does not decode as an image"},
      {"a corrupt screen image", corrupt.string(), templ, "IMAGE_NOT_FOUND", "does not decode as an image"},
      {"no usable match", image, too_large, "LOCATE_INTERNAL_ERROR", nullptr},
  };
  for (const auto& c : cases) {
    // Starts out holding a value, so a call that never assigned its result would fail the
    // assertion below.
    std::expected<TemplateMatch, std::string> match;
    const auto events = velto::testing::logged_events([&] { match = match_template(c.image, c.templ, kFiveScales); });
    ASSERT_FALSE(match) << c.what;
    EXPECT_EQ(match.error(), c.error) << c.what;
    // Having no usable match is an ordinary outcome, not a breakdown, so the log must stay empty
    // and there is no event to inspect.
    if (c.cause == nullptr) {
      EXPECT_TRUE(events.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << c.what;
    const auto& fields = events[0]["fields"];
    EXPECT_EQ(events[0]["level"], "ERROR") << c.what;
    EXPECT_EQ(fields["category"], "matcher") << c.what;
    // The event repeats the code the caller received, which lets a maintainer get from an answer
    // to its log entry.
    EXPECT_EQ(fields["debug"], c.error) << c.what;
    EXPECT_NE(fields["message"].get<std::string>().find(c.cause), std::string::npos) << c.what << ": " << fields["message"];
  }
}

}  // namespace
}  // namespace velto::tools::locate_target
