// Pictures for the matcher's and locate_target's tests, generated from a seed so that every run sees
// the same pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace velto::testing {

// Noise blurred a little: neighbouring pixels correlate, as on a screen, so a template cut from it
// and rescaled still matches best where it came from.
inline cv::Mat textured_image(int width, int height, int type, std::uint64_t seed) {
  cv::Mat image(height, width, type);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(image, image, cv::Size(3, 3), 0);
  return image;
}

// Writes `image` as PNG and returns the path as text; a failed write fails the test.
inline std::string write_png(const std::filesystem::path& path, const cv::Mat& image) {
  EXPECT_TRUE(cv::imwrite(path.string(), image)) << path;
  return path.string();
}

}  // namespace velto::testing
