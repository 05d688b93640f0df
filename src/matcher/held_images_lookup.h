// The lookup half of held_images.h, for the image reader of this module (OpenCV types).
#pragma once

#include <filesystem>

#include <opencv2/core.hpp>

#include "matcher/held_images.h"

namespace velto::matcher {

// The picture `images` holds for `path`, else empty (also without a holder). Shared with the
// holder: read it, never write into it.
cv::Mat held_image(const HeldImages* images, const std::filesystem::path& path);

}  // namespace velto::matcher
