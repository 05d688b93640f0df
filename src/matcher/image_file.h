// Reading an image file into OpenCV pixels, shared by the matcher and the template tools.
#pragma once

#include <filesystem>

#include <opencv2/core/mat.hpp>

namespace velto::matcher {

// Decodes the file at `path` as it is stored (channels and bit depth unchanged, no orientation
// applied). Returns an empty image when the file cannot be read (missing, a folder, no access) or
// does not decode as an image, and for a path holding a NUL. Never throws and prints nothing.
cv::Mat read_image_file(const std::filesystem::path& path) noexcept;

}  // namespace velto::matcher
