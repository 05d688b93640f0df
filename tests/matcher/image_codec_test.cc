/*
 * Checks that the picture codec library is loaded by the first encode and not at program start,
 * then sends a four-channel picture through PNG and back without loss. Bytes that are no picture
 * must give an empty result, not an error.
 */
#include "matcher/image_codec.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace velto::matcher {
namespace {

bool codec_library_loaded() {
  // RTLD_NOLOAD only asks for a library already in the process; a handle it returns adds a
  // reference, which dlclose gives back.
  void* library = dlopen(VELTO_IMGCODECS_SONAME, RTLD_NOW | RTLD_NOLOAD);
  if (library != nullptr) dlclose(library);
  return library != nullptr;
}

// One test, in this order: whether the library is in the process depends on what ran before.
TEST(ImageCodecTest, TheCodecLibraryComesOnFirstUseAndRoundTripsPictures) {
  ASSERT_FALSE(codec_library_loaded()) << "the test program must not link the codec library itself";

  cv::Mat picture(3, 2, CV_8UC4, cv::Scalar(30, 20, 10, 255));
  // One pixel differs in colour and alpha, so swapped channels or lost alpha would show.
  picture.at<cv::Vec4b>(2, 1) = {1, 2, 3, 128};
  std::vector<unsigned char> png;
  auto encoded = encode_png(picture, png);
  ASSERT_TRUE(encoded) << encoded.error();
  ASSERT_TRUE(*encoded);
  EXPECT_TRUE(codec_library_loaded());

  auto decoded = decode_image(cv::Mat(1, static_cast<int>(png.size()), CV_8UC1, png.data()));
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->type(), CV_8UC4) << "kept as stored: four channels";
  EXPECT_EQ(cv::norm(*decoded, picture, cv::NORM_INF), 0);

  const std::string not_a_picture = "not a picture at all";
  auto refused = decode_image(cv::Mat(1, static_cast<int>(not_a_picture.size()), CV_8UC1,
                                      const_cast<char*>(not_a_picture.data())));
  ASSERT_TRUE(refused) << "bytes that do not decode are an empty picture, not a missing library";
  EXPECT_TRUE(refused->empty());
}

}  // namespace
}  // namespace velto::matcher
