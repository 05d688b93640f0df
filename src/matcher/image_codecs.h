// The image file formats, from OpenCV's codecs, loaded on first use (see image_codecs.cc).
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velto::matcher {

// cv::imdecode of an encoded image with `flags` (cv::ImreadModes). An empty Mat when the bytes do
// not decode; a cv::Exception when the codecs cannot be loaded.
cv::Mat decode_image(const cv::Mat& encoded, int flags);

// cv::imencode of `image` as PNG into `png`. False when the encoder refuses it; a cv::Exception when
// the codecs cannot be loaded.
bool encode_png(const cv::Mat& image, std::vector<unsigned char>& png);

}  // namespace velto::matcher
