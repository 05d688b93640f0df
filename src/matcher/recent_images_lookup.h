// The lookup half of recent_images.h, for the image reader of this module (OpenCV types).
#pragma once

#include <filesystem>

#include <opencv2/core.hpp>

namespace velto::matcher {

// The pixels held for `path`, or remembered for it when the file there is still the one written,
// else empty.
// The image is shared with the store: read it, never write into it.
cv::Mat recent_image(const std::filesystem::path& path);

}  // namespace velto::matcher
