/*
 * Tests the search for a template in a screen picture at several scales, mostly through PNG files
 * written to a temporary folder and the flat function that fills a MatchResult. Seeded textures
 * give pictures whose right answer is known beforehand, because the template is cut from the
 * screen or drawn onto it at a chosen scale. Records start as a byte pattern, so a failing call
 * that writes into one is noticed. Randomly built cases are also compared with a plain
 * one-scale-at-a-time search written here on OpenCV, which states the rules for skipping, ranking
 * and failing.
 */
#include "matcher/match_template_multiscale.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <span>
#include <thread>
#include <vector>

#include "matcher/test_images.h"
#include "support/temp_dir.h"

namespace velto::matcher {
namespace {

using velto::testing::textured_image;
using velto::testing::write_png;

// A 40-pixel side becomes 32, 36, 40, 44 and 48 pixels at these scales. Several tests compare the
// listed scales with this order, so changing it changes what they expect.
const std::vector<float> kFiveScales = {0.8f, 0.9f, 1.0f, 1.1f, 1.2f};

// A record full of a byte pattern, to see whether a call wrote into it.
MatchResult sentinel_record() {
  MatchResult record;
  std::memset(&record, 0xAB, sizeof record);
  return record;
}

// Compares the whole object, including array entries beyond the counts, so a stray write to an
// entry that is not in use is found too.
bool same_bytes(const MatchResult& a, const MatchResult& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::int32_t match(const std::string& image, const std::string& templ, const std::vector<float>& scales,
                   MatchResult& out) {
  // The count comes from the vector and no pointer is null here; the tests of bad arguments
  // therefore call the flat function themselves.
  return match_template_multiscale(image.c_str(), templ.c_str(), scales.data(),
                                   static_cast<std::int32_t>(scales.size()), &out);
}

// Pastes `patch` into `image` with its top-left corner at (x, y).
void paste(cv::Mat& image, const cv::Mat& patch, int x, int y) {
  // The rectangle is a view on the image's own pixels, so copying into it changes the image. The
  // patch must lie wholly inside and have the image's pixel type.
  patch.copyTo(image(cv::Rect(x, y, patch.cols, patch.rows)));
}

class MatchTemplateMultiscaleTest : public ::testing::Test {
 protected:
  // Writing a name again replaces the picture, which the loop over drawn copies relies on: each
  // call of the matcher has to load the new screen.png.
  std::string write(const std::string& name, const cv::Mat& image) { return write_png(dir / name, image); }

  velto::testing::TempDir dir;
};

TEST_F(MatchTemplateMultiscaleTest, FindsACutOutPatchAtScaleOneWithFullConfidence) {
  const cv::Mat screen = textured_image(320, 240, CV_8UC3, 1);
  const auto image = write("screen.png", screen);
  // The patch is cut from the screen itself, so at scale 1.0 its pixels equal those at (123, 77)
  // and the score can miss 1 only by float rounding.
  const auto templ = write("template.png", screen(cv::Rect(123, 77, 40, 30)).clone());

  MatchResult r = sentinel_record();
  ASSERT_EQ(match(image, templ, kFiveScales, r), kMatchFound);
  EXPECT_EQ(r.best_x, 123);
  EXPECT_EQ(r.best_y, 77);
  EXPECT_EQ(r.best_w, 40);
  EXPECT_EQ(r.best_h, 30);
  EXPECT_GT(r.best_score, 0.9999f);
  EXPECT_LE(r.best_score, 1.0f);
  EXPECT_EQ(r.best_scale, 1.0f);
  EXPECT_EQ(r.image_w, 320);
  EXPECT_EQ(r.image_h, 240);
  EXPECT_EQ(r.template_w, 40);
  EXPECT_EQ(r.template_h, 30);
  ASSERT_EQ(r.scales_count, 5);
  EXPECT_EQ(std::vector<float>(r.scales, r.scales + 5), kFiveScales);

  // The three best scales, highest first; the first repeats the best box.
  ASSERT_EQ(r.candidate_count, 3);
  EXPECT_EQ(r.candidates[0].score, r.best_score);
  EXPECT_EQ(r.candidates[0].scale, 1.0f);
  EXPECT_EQ(r.candidates[0].x, 123);
  EXPECT_EQ(r.candidates[0].y, 77);
  EXPECT_GE(r.candidates[0].score, r.candidates[1].score);
  EXPECT_GE(r.candidates[1].score, r.candidates[2].score);
  // Strictly less: scale 1.0 wins by its score here, not by the rule for ties.
  EXPECT_LT(r.candidates[1].score, r.best_score);
  for (int i = 1; i < 3; ++i) {
    const auto& c = r.candidates[i];
    EXPECT_NE(c.scale, 1.0f);
    // The box has the size of the scaled template, not of the original: at 1.1 the 40x30 template
    // gives 44x33.
    EXPECT_EQ(c.width, static_cast<int>(std::lround(40 * c.scale))) << c.scale;
    EXPECT_EQ(c.height, static_cast<int>(std::lround(30 * c.scale))) << c.scale;
  }
}

TEST_F(MatchTemplateMultiscaleTest, FindsCopiesDrawnLargerOrSmallerAtTheirScale) {
  struct Case {
    float drawn_at;
    int interpolation;  // how the copy on the screen was scaled: the way the matcher scales
    int x, y;
  } cases[] = {
      {1.1f, cv::INTER_LINEAR, 200, 150},
      {1.2f, cv::INTER_LINEAR, 17, 9},
      {0.8f, cv::INTER_AREA, 300, 20},
      {0.9f, cv::INTER_AREA, 0, 190},
  };
  const cv::Mat templ = textured_image(40, 40, CV_8UC1, 2);
  const auto templ_path = write("template.png", templ);
  for (const auto& c : cases) {
    cv::Mat screen = textured_image(400, 260, CV_8UC1, 3);
    cv::Mat drawn;
    // The empty size makes resize work it out from the factors, so 40 pixels at 1.1 become 44.
    // With the same factor and interpolation as the matcher uses, the pasted pixels equal its
    // scaled template; another interpolation would pull the score below the 0.9999 asked for.
    cv::resize(templ, drawn, cv::Size(), c.drawn_at, c.drawn_at, c.interpolation);
    paste(screen, drawn, c.x, c.y);
    MatchResult r = sentinel_record();
    ASSERT_EQ(match(write("screen.png", screen), templ_path, kFiveScales, r), kMatchFound) << c.drawn_at;
    // Exact comparison is right for the scale, which is handed back as it was given and not
    // computed.
    EXPECT_EQ(r.best_scale, c.drawn_at);
    EXPECT_EQ(r.best_x, c.x) << c.drawn_at;
    EXPECT_EQ(r.best_y, c.y) << c.drawn_at;
    EXPECT_EQ(r.best_w, drawn.cols) << c.drawn_at;
    EXPECT_EQ(r.best_h, drawn.rows) << c.drawn_at;
    EXPECT_GT(r.best_score, 0.9999f) << c.drawn_at;
    EXPECT_EQ(r.template_w, 40);
  }
}

TEST_F(MatchTemplateMultiscaleTest, AnAbsentTemplateScoresLowButIsStillAnswered) {
  // The matcher has no threshold: it answers the best it found, and the caller judges the score.
  const auto image = write("screen.png", textured_image(300, 200, CV_8UC1, 4));
  const auto templ = write("template.png", textured_image(32, 32, CV_8UC1, 5));
  MatchResult r = sentinel_record();
  ASSERT_EQ(match(image, templ, kFiveScales, r), kMatchFound);
  EXPECT_GE(r.best_score, 0.0f);
  EXPECT_LT(r.best_score, 0.6f);
}

TEST_F(MatchTemplateMultiscaleTest, ABestScoreBelowZeroIsNoMatch) {
  // A template as large as the image has one position; its negative correlates at exactly -1.
  const cv::Mat screen = textured_image(48, 36, CV_8UC1, 6);
  cv::Mat negative;
  cv::bitwise_not(screen, negative);
  MatchResult r = sentinel_record();
  const MatchResult before = r;
  // Only scale 1.0 is given, because a smaller template would have several positions and one of
  // them might score above zero.
  EXPECT_EQ(match(write("screen.png", screen), write("negative.png", negative), {1.0f}, r), kMatchNone);
  EXPECT_TRUE(same_bytes(r, before));
}

TEST_F(MatchTemplateMultiscaleTest, ABestScoreOfExactlyZeroIsAMatch) {
  // Rows against columns: after removing the means the two are orthogonal, correlation exactly 0.
  const cv::Mat rows = (cv::Mat_<uchar>(2, 2) << 0, 0, 255, 255);
  const cv::Mat columns = (cv::Mat_<uchar>(2, 2) << 0, 255, 0, 255);
  MatchResult r = sentinel_record();
  ASSERT_EQ(match(write("rows.png", rows), write("columns.png", columns), {1.0f}, r), kMatchFound);
  EXPECT_EQ(r.best_score, 0.0f);
  EXPECT_EQ(r.best_x, 0);
  EXPECT_EQ(r.best_y, 0);
}

TEST_F(MatchTemplateMultiscaleTest, ATemplateAsLargeAsTheImageIsMatchedAtTheOrigin) {
  const cv::Mat screen = textured_image(50, 40, CV_8UC1, 7);
  MatchResult r = sentinel_record();
  // At 1.1 the template would be 55x44 against an image of 50x40, so only 0.8, 0.9 and 1.0 are
  // searched. An equal size still fits and leaves one position.
  ASSERT_EQ(match(write("screen.png", screen), write("same.png", screen), kFiveScales, r), kMatchFound);
  EXPECT_EQ(r.best_x, 0);
  EXPECT_EQ(r.best_y, 0);
  EXPECT_EQ(r.best_w, 50);
  EXPECT_EQ(r.best_h, 40);
  EXPECT_EQ(r.best_scale, 1.0f);
  // The larger scales do not fit and are not listed.
  ASSERT_EQ(r.scales_count, 3);
  EXPECT_EQ(std::vector<float>(r.scales, r.scales + 3), (std::vector<float>{0.8f, 0.9f, 1.0f}));
  EXPECT_EQ(r.candidate_count, 3);
}

// The rows also fix which check comes first: with both files missing, the image's status is
// answered. The flat function reports 16-bit pictures as kMatchNone, though the C++ entry calls
// the same pair a failure.
TEST_F(MatchTemplateMultiscaleTest, EachFailureHasItsStatusAndLeavesTheRecordAlone) {
  const cv::Mat screen = textured_image(120, 90, CV_8UC3, 8);
  const auto image = write("screen.png", screen);
  const auto templ = write("template.png", screen(cv::Rect(10, 20, 30, 24)).clone());
  const auto too_large = write("too_large.png", textured_image(160, 40, CV_8UC1, 9));
  const auto flat = write("flat.png", cv::Mat(16, 16, CV_8UC3, cv::Scalar(40, 200, 90)));
  const auto single_pixel = write("pixel.png", cv::Mat(1, 1, CV_8UC1, cv::Scalar(7)));
  const auto deep_image = write("deep.png", textured_image(120, 90, CV_16UC1, 10));
  const auto deep_template = write("deep_template.png", textured_image(30, 24, CV_16UC1, 11));
  const auto missing = (dir / "missing.png").string();
  const auto text = (dir / "notes.png").string();
  std::ofstream(text) << "not an image";
  const auto truncated = (dir / "truncated.png").string();
  {
    std::vector<uchar> png;
    cv::imencode(".png", screen, png);
    // Half of the file keeps a valid start, so the damage shows only when the pixels are decoded.
    std::ofstream(truncated, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size() / 2);
  }
  const auto folder = dir.path().string();
  // Neither may block the matcher or feed it without end.
  const auto fifo = (dir / "fifo.png").string();
  // Nobody opens this FIFO for writing, so a plain blocking open for reading would wait for ever
  // and hang the test.
  mkfifo(fifo.c_str(), 0600);
  const auto zero = (dir / "zero.png").string();
  std::filesystem::create_symlink("/dev/zero", zero);
  // Values that are not finite end the whole call with kMatchNone, even after a scale that
  // matched; zero and negative scales are merely passed over.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();

  struct Case {
    const char* what;
    const char* image;
    const char* templ;
    std::vector<float> scales;
    // Kept apart from the vector so that a row can pass a count of 0 or -1 along with a valid
    // array.
    std::int32_t count;
    bool null_scales;
    bool null_result;
    std::int32_t status;
  } cases[] = {
      {"zero scales", image.c_str(), templ.c_str(), kFiveScales, 0, false, false, kMatchBadArguments},
      {"negative scale count", image.c_str(), templ.c_str(), kFiveScales, -1, false, false, kMatchBadArguments},
      {"null image path", nullptr, templ.c_str(), kFiveScales, 5, false, false, kMatchBadArguments},
      {"null template path", image.c_str(), nullptr, kFiveScales, 5, false, false, kMatchBadArguments},
      {"null scales", image.c_str(), templ.c_str(), kFiveScales, 5, true, false, kMatchBadArguments},
      {"null result", image.c_str(), templ.c_str(), kFiveScales, 5, false, true, kMatchBadArguments},
      {"missing image", missing.c_str(), templ.c_str(), kFiveScales, 5, false, false, kMatchImageLoadFailed},
      {"missing image and template", missing.c_str(), missing.c_str(), kFiveScales, 5, false, false,
       kMatchImageLoadFailed},
      {"image not an image", text.c_str(), templ.c_str(), kFiveScales, 5, false, false, kMatchImageLoadFailed},
      {"image truncated", truncated.c_str(), templ.c_str(), kFiveScales, 5, false, false, kMatchImageLoadFailed},
      {"image is a folder", folder.c_str(), templ.c_str(), kFiveScales, 5, false, false, kMatchImageLoadFailed},
      {"image is a FIFO", fifo.c_str(), templ.c_str(), kFiveScales, 5, false, false, kMatchImageLoadFailed},
      {"template is a link to /dev/zero", image.c_str(), zero.c_str(), kFiveScales, 5, false, false,
       kMatchTemplateLoadFailed},
      {"missing template", image.c_str(), missing.c_str(), kFiveScales, 5, false, false, kMatchTemplateLoadFailed},
      {"template not an image", image.c_str(), text.c_str(), kFiveScales, 5, false, false, kMatchTemplateLoadFailed},
      {"template larger than the image at every scale", image.c_str(), too_large.c_str(), kFiveScales, 5, false,
       false, kMatchNone},
      {"no positive scale", image.c_str(), templ.c_str(), {0.0f, -1.0f, -0.5f}, 3, false, false, kMatchNone},
      {"a scale that is not a number, after one that matched", image.c_str(), templ.c_str(), {1.0f, nan}, 2, false,
       false, kMatchNone},
      {"an infinite scale", image.c_str(), templ.c_str(), {inf}, 1, false, false, kMatchNone},
      {"16-bit image with an 8-bit template", deep_image.c_str(), templ.c_str(), kFiveScales, 5, false, false,
       kMatchNone},
      {"16-bit image and template", deep_image.c_str(), deep_template.c_str(), kFiveScales, 5, false, false,
       kMatchNone},
      {"flat template", image.c_str(), flat.c_str(), kFiveScales, 5, false, false, kMatchTemplateFlat},
      {"single-pixel template", image.c_str(), single_pixel.c_str(), kFiveScales, 5, false, false,
       kMatchTemplateFlat},
  };
  for (const auto& c : cases) {
    MatchResult r = sentinel_record();
    const MatchResult before = r;
    // The null flags replace the pointers only here. In the row with a null result the record is
    // never passed, so its comparison below holds by itself and the status is what counts.
    const std::int32_t status = match_template_multiscale(c.image, c.templ, c.null_scales ? nullptr : c.scales.data(),
                                                          c.count, c.null_result ? nullptr : &r);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_TRUE(same_bytes(r, before)) << c.what;
  }
}

// The flat function can only say 3 for a failure; the C++ entry tells a failure of OpenCV or of the
// decoder from "no usable match" and says why.
TEST_F(MatchTemplateMultiscaleTest, FailuresCarryTheirCauseAndAreNeverNoMatch) {
  const cv::Mat screen = textured_image(120, 90, CV_8UC3, 8);
  const auto image = write("screen.png", screen);
  const auto templ = write("template.png", screen(cv::Rect(10, 20, 30, 24)).clone());
  const auto too_large = write("too_large.png", textured_image(160, 40, CV_8UC1, 9));
  const auto deep_image = write("deep.png", textured_image(120, 90, CV_16UC1, 10));
  const auto deep_template = write("deep_template.png", textured_image(30, 24, CV_16UC1, 11));
  const auto corrupt = (dir / "corrupt.png").string();
  {
    // A PNG signature and header chunk, then bytes that are no PNG at all.
    std::vector<uchar> png;
    cv::imencode(".png", screen, png);
    // The signature takes 8 bytes and the header chunk 25, so byte 33 is the first one after them.
    // The cast keeps the low eight bits: i = 37 gives 259, stored as 3.
    for (std::size_t i = 33; i < png.size(); ++i) png[i] = static_cast<uchar>(i * 7);
    std::ofstream(corrupt, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  }
  const auto missing = (dir / "missing.png").string();

  struct Case {
    const char* what;
    std::string image;
    std::string templ;
    std::int32_t status;
    const char* cause;  // a part of the cause; nullptr: no cause
  } cases[] = {
      {"OpenCV refuses to match 16-bit pixels against 8-bit ones", deep_image, templ, kMatchFailed, "matchTemplate"},
      {"OpenCV matches no 16-bit pixels", deep_image, deep_template, kMatchFailed, "matchTemplate"},
      {"a corrupt screen image", corrupt, templ, kMatchImageLoadFailed, "does not decode as an image"},
      {"a corrupt template", image, corrupt, kMatchTemplateLoadFailed, "does not decode as an image"},
      {"a missing screen image", missing, templ, kMatchImageLoadFailed, "No such file or directory"},
      {"no usable match is no failure", image, too_large, kMatchNone, nullptr},
  };
  for (const auto& c : cases) {
    const auto matched = match_multiscale(c.image, c.templ, kFiveScales);
    // The error may be read only when there is no value, so a case that matched must leave the
    // test here.
    ASSERT_FALSE(matched) << c.what;
    EXPECT_EQ(matched.error().status, c.status) << c.what;
    if (c.cause == nullptr) {
      EXPECT_EQ(matched.error().cause, "") << c.what;
    } else {
      EXPECT_NE(matched.error().cause.find(c.cause), std::string::npos) << c.what << ": " << matched.error().cause;
    }
    if (c.status == kMatchImageLoadFailed || c.status == kMatchTemplateLoadFailed) {
      // The status tells which of the two files failed, and the cause must contain that path; with
      // both paths at hand a mix-up would be noticed.
      const std::string& named = c.status == kMatchImageLoadFailed ? c.image : c.templ;
      EXPECT_NE(matched.error().cause.find(named), std::string::npos) << c.what << ": the file is named";
    }
  }
  // The same screen and template that served in the failing rows do match as a pair, so those
  // failures came from the other file.
  const auto found = match_multiscale(image, templ, kFiveScales);
  ASSERT_TRUE(found) << found.error().cause;
  EXPECT_EQ(found->best_x, 10);
  EXPECT_EQ(found->best_y, 20);
}

TEST_F(MatchTemplateMultiscaleTest, SkipsScalesThatAreNotPositiveOrWouldBeEmptyOrTooLarge) {
  const cv::Mat screen = textured_image(200, 150, CV_8UC1, 12);
  const auto image = write("screen.png", screen);
  const auto templ = write("template.png", screen(cv::Rect(60, 40, 40, 40)).clone());
  // 0.01 makes a 0x0 template (OpenCV's resize would throw on it); 4.0 makes 160x160, taller than the
  // image; 3.75 makes exactly 150x150 and fits.
  MatchResult r = sentinel_record();
  // The scales that are passed over stand between usable ones, to show that they take no place in
  // the list and do not end the search. At 4.0 the 160 pixels would fit the width of 200 but not
  // the height of 150.
  ASSERT_EQ(match(image, templ, {0.0f, -1.0f, 0.01f, 4.0f, 1.0f, 3.75f}, r), kMatchFound);
  ASSERT_EQ(r.scales_count, 2);
  EXPECT_EQ(r.scales[0], 1.0f);
  EXPECT_EQ(r.scales[1], 3.75f);
  EXPECT_EQ(r.candidate_count, 2);
  EXPECT_EQ(r.best_scale, 1.0f);
  EXPECT_EQ(r.best_x, 60);
  EXPECT_EQ(r.best_y, 40);
}

TEST_F(MatchTemplateMultiscaleTest, AScaleAtWhichTheTemplateBecomesFlatIsSkipped) {
  // A 2x2 checker shrinks to one grey pixel at 0.5: that scale would otherwise "match" with 1.0 at (0, 0).
  cv::Mat screen = textured_image(64, 48, CV_8UC1, 13);
  const cv::Mat checker = (cv::Mat_<uchar>(2, 2) << 0, 255, 255, 0);
  paste(screen, checker, 30, 20);
  const auto image = write("screen.png", screen);
  const auto templ = write("checker.png", checker);

  MatchResult r = sentinel_record();
  // The flat scale comes first, so its false perfect score would win any tie if it were not left
  // out.
  ASSERT_EQ(match(image, templ, {0.5f, 1.0f}, r), kMatchFound);
  ASSERT_EQ(r.scales_count, 1);
  EXPECT_EQ(r.scales[0], 1.0f);
  EXPECT_EQ(r.candidate_count, 1);
  EXPECT_EQ(r.best_scale, 1.0f);
  EXPECT_EQ(r.best_x, 30);
  EXPECT_EQ(r.best_y, 20);

  // Flat at the only scale given: no usable match, reported as a flat template.
  r = sentinel_record();
  const MatchResult before = r;
  EXPECT_EQ(match(image, templ, {0.5f}, r), kMatchTemplateFlat);
  EXPECT_TRUE(same_bytes(r, before));
}

TEST_F(MatchTemplateMultiscaleTest, TiesKeepTheEarlierScale) {
  // 1.01 turns 40 pixels into 40 again: OpenCV copies the template unchanged, so both scales reach the
  // very same score.
  const cv::Mat screen = textured_image(160, 120, CV_8UC1, 14);
  const auto image = write("screen.png", screen);
  const auto templ = write("template.png", screen(cv::Rect(30, 30, 40, 40)).clone());
  // Both orders are tried, so a matcher that preferred the larger, the smaller or the exact scale
  // would fail one of them.
  for (const std::vector<float>& scales : {std::vector<float>{1.01f, 1.0f, 0.8f}, std::vector<float>{1.0f, 1.01f, 0.8f}}) {
    MatchResult r = sentinel_record();
    ASSERT_EQ(match(image, templ, scales, r), kMatchFound);
    // Without an exact tie the higher score would decide and the checks below would say nothing
    // about order.
    ASSERT_EQ(r.candidates[0].score, r.candidates[1].score) << "the two scales must tie for this test";
    EXPECT_EQ(r.best_scale, scales[0]);
    EXPECT_EQ(r.candidates[0].scale, scales[0]);
    EXPECT_EQ(r.candidates[1].scale, scales[1]);
    EXPECT_EQ(r.candidates[2].scale, 0.8f);
  }
}

TEST_F(MatchTemplateMultiscaleTest, SeventeenScalesAreAllMatchedButSixteenListed) {
  const cv::Mat templ = textured_image(30, 30, CV_8UC1, 15);
  cv::Mat screen = textured_image(240, 180, CV_8UC1, 16);
  cv::Mat drawn;
  // The copy is 45 pixels wide, which only the seventeenth scale draws. A matcher that stopped
  // searching when its list of sixteen was full would miss it.
  cv::resize(templ, drawn, cv::Size(), 1.5, 1.5, cv::INTER_LINEAR);
  paste(screen, drawn, 100, 60);
  std::vector<float> scales;
  for (int i = 0; i < 16; ++i) scales.push_back(0.6f + 0.05f * i);  // 0.6 .. 1.35, none draws 45 px
  scales.push_back(1.5f);

  MatchResult r = sentinel_record();
  ASSERT_EQ(match(write("screen.png", screen), write("template.png", templ), scales, r), kMatchFound);
  ASSERT_EQ(r.scales_count, 16);
  EXPECT_EQ(std::vector<float>(r.scales, r.scales + 16), std::vector<float>(scales.begin(), scales.begin() + 16));
  EXPECT_EQ(r.best_scale, 1.5f);
  EXPECT_EQ(r.best_x, 100);
  EXPECT_EQ(r.best_y, 60);
  EXPECT_EQ(r.best_w, 45);
  ASSERT_EQ(r.candidate_count, 3);
  EXPECT_EQ(r.candidates[0].scale, 1.5f);
  EXPECT_GE(r.candidates[1].score, r.candidates[2].score);
}

// The same colours with random alpha, which must not count.
cv::Mat with_random_alpha(const cv::Mat& bgr, std::uint64_t seed) {
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  const cv::Mat alpha = textured_image(bgr.cols, bgr.rows, CV_8UC1, seed);
  const int from_to[] = {0, 3};
  // The pair {0, 3} sends the only channel of alpha to channel 3 of bgra, over the opaque value
  // cvtColor put there; the colours stay as they are.
  cv::mixChannels(&alpha, 1, &bgra, 1, from_to, 1);
  return bgra;
}

TEST_F(MatchTemplateMultiscaleTest, AlphaTakesNoPartInTheMatch) {
  const cv::Mat bgr = textured_image(160, 120, CV_8UC3, 17);
  const cv::Mat templ = bgr(cv::Rect(50, 40, 32, 32)).clone();
  MatchResult from_bgr = sentinel_record(), from_bgra = sentinel_record();
  ASSERT_EQ(match(write("screen.png", bgr), write("template.png", templ), kFiveScales, from_bgr), kMatchFound);
  // Screen and template get alpha from different seeds, so the two disagree even at the true
  // position, and a matcher that counted alpha would score lower there.
  ASSERT_EQ(match(write("screen_bgra.png", with_random_alpha(bgr, 18)),
                  write("template_bgra.png", with_random_alpha(templ, 19)), kFiveScales, from_bgra),
            kMatchFound);
  // Not even the last bit of a score may differ. Both records start from the same pattern, so
  // entries neither call writes are equal as well.
  EXPECT_TRUE(same_bytes(from_bgr, from_bgra));
  EXPECT_EQ(from_bgra.best_x, 50);
  EXPECT_EQ(from_bgra.best_y, 40);
}

// The matcher as the algorithm reads, one scale after another, on images loaded by OpenCV itself:
// the concurrent search must give the same record, the scores up to the float rounding of its
// transforms (small pictures are searched through their spectrum).
std::int32_t sequential_oracle(const std::string& image_path, const std::string& templ_path,
                               const std::vector<float>& scales, MatchResult& out) {
  // Loads are not checked here, so both paths must name readable pictures; the random cases write
  // theirs just before.
  cv::Mat image = cv::imread(image_path, cv::IMREAD_UNCHANGED);
  cv::Mat templ = cv::imread(templ_path, cv::IMREAD_UNCHANGED);
  if (image.channels() > 1) cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
  if (templ.channels() > 1) cv::cvtColor(templ, templ, cv::COLOR_BGR2GRAY);
  auto flat = [](const cv::Mat& m) {
    cv::Scalar mean, sd;
    cv::meanStdDev(m, mean, sd);
    // The deviation squared is the variance, which is 0 for a single pixel or a single colour. The
    // normalised score divides by it, so such a template has no meaningful score; one grey level
    // of difference between two pixels already gives 0.25.
    return sd[0] * sd[0] < DBL_EPSILON;
  };
  if (flat(templ)) return kMatchTemplateFlat;
  MatchResult r{};
  // Starting at -1 with a strict comparison means a score of exactly -1 never becomes the best,
  // but the test for a negative best refuses it all the same.
  r.best_score = -1.0f;
  r.best_scale = 1.0f;
  std::vector<MatchCandidate> candidates;
  bool any_flat = false;
  for (float s : scales) {
    // This has to come before the test for s <= 0, which is false for a NaN and would let it
    // through to the size calculation.
    if (!std::isfinite(s)) return kMatchNone;
    if (s <= 0) continue;
    const int w = cvRound(templ.cols * double{s}), h = cvRound(templ.rows * double{s});
    // A size equal to the image's passes. A 6-pixel side at 0.01 rounds from 0.06 to 0 and is left
    // out before resize could throw on it.
    if (w <= 0 || h <= 0 || w > image.cols || h > image.rows) continue;
    cv::Mat scaled;
    cv::resize(templ, scaled, cv::Size(), s, s, s < 1.0f ? cv::INTER_AREA : cv::INTER_LINEAR);
    if (flat(scaled)) {
      any_flat = true;
      continue;
    }
    cv::Mat map;
    // The map has one score for each position, (W - w + 1) by (H - h + 1): a 150x150 template in a
    // 200x150 image gives 51x1. The place of its maximum is therefore the box's top-left corner.
    cv::matchTemplate(image, scaled, map, cv::TM_CCOEFF_NORMED);
    double max;
    cv::Point at;
    cv::minMaxLoc(map, nullptr, &max, nullptr, &at);
    // Only the list stops at sixteen; later scales still become candidates and can be the best.
    if (r.scales_count < 16) r.scales[r.scales_count++] = s;
    const MatchCandidate c{static_cast<float>(max), s, at.x, at.y, scaled.cols, scaled.rows};
    candidates.push_back(c);
    // Strictly greater, so of two equal scores the earlier scale stays.
    if (c.score > r.best_score) {
      r.best_score = c.score;
      r.best_scale = s;
      r.best_x = at.x;
      r.best_y = at.y;
      r.best_w = c.width;
      r.best_h = c.height;
    }
  }
  // A flat scale decides the status only when no scale at all could be searched.
  if (candidates.empty()) return any_flat ? kMatchTemplateFlat : kMatchNone;
  if (r.best_score < 0) return kMatchNone;
  r.image_w = image.cols;
  r.image_h = image.rows;
  r.template_w = templ.cols;
  r.template_h = templ.rows;
  // Stable, so equal scores keep the order of the scales. With the strict comparison above, this
  // makes the first candidate the same as the best box.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const MatchCandidate& a, const MatchCandidate& b) { return a.score > b.score; });
  r.candidate_count = static_cast<int>(std::min<std::size_t>(3, candidates.size()));
  std::copy_n(candidates.begin(), r.candidate_count, r.candidates);
  // The caller's record is written only on success, as the matcher's own is.
  out = r;
  return kMatchFound;
}

constexpr float kRounding = 2e-4f;

bool same_candidate(const MatchCandidate& a, const MatchCandidate& b) {
  // Scale, position and size must agree exactly; only the score has room for rounding.
  return a.scale == b.scale && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
         std::fabs(a.score - b.score) <= kRounding;
}

// Every field as the oracle's; scores within the rounding, and candidates whose scores lie that close
// may come in either order.
void expect_same_record(const MatchResult& got, const MatchResult& want) {
  EXPECT_EQ(got.scales_count, want.scales_count);
  // The count is clamped before it serves as a length, so a wrong one is reported by the check
  // above and does not lead the comparison past the array.
  EXPECT_TRUE(std::equal(got.scales, got.scales + std::clamp(got.scales_count, 0, kMaxListedScales), want.scales));
  EXPECT_EQ(cv::Size(got.image_w, got.image_h), cv::Size(want.image_w, want.image_h));
  EXPECT_EQ(cv::Size(got.template_w, got.template_h), cv::Size(want.template_w, want.template_h));
  EXPECT_NEAR(got.best_score, want.best_score, kRounding);
  EXPECT_TRUE(same_candidate({got.best_score, got.best_scale, got.best_x, got.best_y, got.best_w, got.best_h},
                             {want.best_score, want.best_scale, want.best_x, want.best_y, want.best_w, want.best_h}))
      << "best at scale " << got.best_scale << " (" << got.best_x << ", " << got.best_y << "), expected scale "
      << want.best_scale << " (" << want.best_x << ", " << want.best_y << ")";
  // Ends the function when the counts differ, since the loop indexes both arrays by the expected
  // count.
  ASSERT_EQ(got.candidate_count, want.candidate_count);
  for (int i = 0; i < want.candidate_count; ++i) {
    // Looked up anywhere among the candidates, because two scores within the rounding may have
    // changed places. The check below still demands that the matcher's own scores never rise.
    EXPECT_TRUE(std::any_of(got.candidates, got.candidates + got.candidate_count,
                            [&](const MatchCandidate& c) { return same_candidate(c, want.candidates[i]); }))
        << "candidate " << i << " at scale " << want.candidates[i].scale;
    if (i > 0) {
      EXPECT_GE(got.candidates[i - 1].score, got.candidates[i].score);
    }
  }
}

TEST_F(MatchTemplateMultiscaleTest, ConcurrentScalesGiveTheSequentialResult) {
  // The pool holds 1.0 twice for exact ties and three values to be passed over. Up to 20 draws are
  // made from it, so some lists can be longer than the sixteen that are recorded.
  const std::vector<float> pool = {0.5f, 0.75f, 0.8f, 0.9f, 1.0f, 1.0f, 1.1f, 1.2f, 1.5f, 2.0f, 0.0f, -1.0f, 0.01f};
  // A fixed seed makes every run build the same sixty cases, so a case number in a failure can be
  // repeated.
  cv::RNG rng(2024);
  int found = 0;
  for (int i = 0; i < 60; ++i) {
    const int width = rng.uniform(40, 200), height = rng.uniform(40, 160);
    cv::Mat screen = textured_image(width, height, i % 2 ? CV_8UC3 : CV_8UC1, 100 + i);
    const int tw = rng.uniform(6, 36), th = rng.uniform(6, 36);
    // The upper bounds are exclusive. The screen is at least 40 pixels each way and the patch at
    // most 35, so the ranges are never empty.
    cv::Mat templ = screen(cv::Rect(rng.uniform(0, width - tw), rng.uniform(0, height - th), tw, th)).clone();
    if (i % 5 == 0) {  // a rescaled copy somewhere else
      const double s = rng.uniform(0.7, 1.3);
      cv::Mat drawn;
      cv::resize(templ, drawn, cv::Size(), s, s, s < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
      // Strictly smaller, since an equal size would leave an empty range for the random position.
      if (drawn.cols < width && drawn.rows < height)
        paste(screen, drawn, rng.uniform(0, width - drawn.cols), rng.uniform(0, height - drawn.rows));
    }
    if (i % 7 == 0) templ = textured_image(tw, th, screen.type(), 500 + i);  // not on the screen
    std::vector<float> scales(rng.uniform(1, 21));
    for (float& s : scales) s = pool[rng.uniform(0, static_cast<int>(pool.size()))];

    const auto image_path = write("screen" + std::to_string(i) + ".png", screen);
    const auto templ_path = write("template" + std::to_string(i) + ".png", templ);
    MatchResult concurrent = sentinel_record(), sequential = sentinel_record();
    const auto status = match(image_path, templ_path, scales, concurrent);
    // The oracle runs inside this assertion and fills the sequential record, which is read only
    // after the statuses agree.
    ASSERT_EQ(status, sequential_oracle(image_path, templ_path, scales, sequential)) << "case " << i;
    SCOPED_TRACE("case " + std::to_string(i));
    if (status == kMatchFound) expect_same_record(concurrent, sequential);
    else EXPECT_TRUE(same_bytes(concurrent, sentinel_record()));
    found += status == kMatchFound;
  }
  EXPECT_GT(found, 40);  // the comparison covered real matches, not only failures
}

TEST_F(MatchTemplateMultiscaleTest, CallsFromSeveralThreadsDoNotInterfere) {
  const cv::Mat screen = textured_image(300, 200, CV_8UC1, 19);
  const auto image = write("screen.png", screen);
  std::vector<std::string> templates;
  // The cuts move by (60, 30) and the last, at (200, 120), ends at (236, 148), inside the 300x200
  // screen. Each call thus has its own right answer, and a mixed-up result would show.
  for (int i = 0; i < 4; ++i)
    templates.push_back(write("t" + std::to_string(i) + ".png", screen(cv::Rect(20 + 60 * i, 30 + 30 * i, 36, 28)).clone()));
  MatchResult alone[4], together[4];
  for (int i = 0; i < 4; ++i) ASSERT_EQ(match(image, templates[i], kFiveScales, alone[i]), kMatchFound);
  {
    // The threads are joined when the vector leaves this block, so all four records are complete
    // before they are compared. Each thread writes only its own entry.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&, i] { EXPECT_EQ(match(image, templates[i], kFiveScales, together[i]), kMatchFound); });
  }
  for (int i = 0; i < 4; ++i) {
    // Byte for byte, without the rounding allowed against the oracle: the same search on the same
    // files must not depend on what runs beside it.
    EXPECT_TRUE(same_bytes(alone[i], together[i])) << i;
    EXPECT_EQ(together[i].best_x, 20 + 60 * i);
    EXPECT_EQ(together[i].best_y, 30 + 30 * i);
  }
}

}  // namespace
}  // namespace velto::matcher
