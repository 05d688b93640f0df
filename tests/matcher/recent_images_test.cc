#include "matcher/recent_images.h"

#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include "matcher/image_file.h"
#include "matcher/reused_files.h"
#include "support/temp_dir.h"

namespace velto::matcher {
namespace {

TEST(RecentImagesTest, AFileJustWrittenIsReadFromMemoryUntilItChanges) {
  testing::TempDir dir;
  const auto path = dir / "capture.png";
  // Not a decodable picture: only the remembered pixels can come back for it.
  std::ofstream(path) << "stand-in for the PNG";
  const std::vector<std::uint8_t> rgba = {10, 20, 30, 255, 40, 50, 60, 255};
  remember_image(path, rgba, 2, 1);

  auto read = read_image_file(path);
  ASSERT_TRUE(read) << read.error();
  const cv::Mat& image = *read;
  ASSERT_EQ(image.type(), CV_8UC4);
  ASSERT_EQ(image.cols, 2);
  const auto first = image.at<cv::Vec4b>(0, 0);
  EXPECT_EQ(first, (cv::Vec4b{30, 20, 10, 255})) << "as the decoder gives it: blue first";

  // Another file under the same name is never answered with the old pixels.
  std::filesystem::remove(path);
  std::ofstream(path) << "another stand-in, longer than the first one";
  EXPECT_FALSE(read_image_file(path).has_value());
  forget_images();
}

TEST(RecentImagesTest, OnlyTheNewestFewAreKept) {
  testing::TempDir dir;
  const std::vector<std::uint8_t> rgba = {1, 2, 3, 255};
  for (std::size_t i = 0; i <= kRecentImages; ++i) {
    std::ofstream(dir / std::to_string(i)) << "x";
    remember_image(dir / std::to_string(i), rgba, 1, 1);
  }
  EXPECT_FALSE(read_image_file(dir / "0").has_value());
  EXPECT_TRUE(read_image_file(dir / std::to_string(kRecentImages)).has_value());
  forget_images();
}

// A tracking run reads its template on every tick: with the run's kept files it is decoded once, and
// a template saved anew is read anew.
TEST(ReuseDecodedFilesTest, AFileIsDecodedOncePerScopeUntilItChanges) {
  testing::TempDir dir;
  const auto path = dir / "button.png";
  const auto save = [&](std::uint8_t grey, int side) {
    // Written beside and renamed over, as an editor saves: a new file at the path.
    ASSERT_TRUE(cv::imwrite((dir / "next.png").string(), cv::Mat(side, side, CV_8UC1, cv::Scalar(grey))));
    std::filesystem::rename(dir / "next.png", path);
  };
  save(10, 8);
  {
    ReuseDecodedFiles run;
    const ImageSources kept{nullptr, &run};
    auto first = read_image_file(path, kept), again = read_image_file(path, kept);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->data, again->data) << "the second read came from memory";

    save(200, 8);
    auto saved = read_image_file(path, kept);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->at<std::uint8_t>(0, 0), 200);
    save(70, 9);
    ASSERT_TRUE(read_image_file(path, kept));
    EXPECT_EQ(read_image_file(path, kept)->cols, 9);

    std::filesystem::remove(path);
    EXPECT_FALSE(read_image_file(path, kept)) << "a file that is gone is not answered from memory";
  }
  // Without the kept files every read decodes.
  save(10, 8);
  EXPECT_NE(read_image_file(path)->data, read_image_file(path)->data);
}

}  // namespace
}  // namespace velto::matcher
