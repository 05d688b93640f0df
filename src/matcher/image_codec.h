// Image file codecs (OpenCV's), inside the matcher: the library is loaded on first use, not at start.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace velto::matcher {

// The picture in `encoded` (the bytes of an image file) as it is stored: channels and bit depth
// unchanged, no orientation applied. An empty picture when the bytes do not decode as an image.
// Error only when the codec library cannot be loaded. Throws what OpenCV throws.
std::expected<cv::Mat, std::string> decode_image(const cv::Mat& encoded);

// The picture as the bytes of a PNG file; false in the result when the encoder refuses it. Error
// only when the codec library cannot be loaded. Throws what OpenCV throws.
std::expected<bool, std::string> encode_png(const cv::Mat& picture, std::vector<unsigned char>& png);

}  // namespace velto::matcher
