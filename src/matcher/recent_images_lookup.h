// The lookup half of recent_images.h, for the image reader of this module (OpenCV types).
#pragma once

#include <filesystem>

#include <opencv2/core.hpp>

namespace velto::matcher {

// The pixels remembered for `path` when the file there is still the one written, else empty.
// The image is shared with the store: read it, never write into it.
cv::Mat recent_image(const std::filesystem::path& path);

// Remembers `bgra` (blue, green, red, alpha, as the decoder gives a file) for the file now at
// `path`; nothing when the file cannot be looked at.
void remember_decoded(const std::filesystem::path& path, cv::Mat bgra);

}  // namespace velto::matcher
