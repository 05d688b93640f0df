// Reading an image file into OpenCV pixels, inside the matcher and its image helpers (image.h gives
// the rest of the program the same files without OpenCV types).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include <opencv2/core/mat.hpp>

#include "matcher/image_sources.h"

namespace velto::matcher {

// Decodes the file at `path` as it is stored (channels and bit depth unchanged, no orientation
// applied). Fails with the cause, naming the file, when it cannot be read (missing, a folder, no
// access, a path holding a NUL), is empty, or does not decode as an image; an error that OpenCV
// raises comes back as its text. Never throws and prints nothing. A picture `sources` holds for the
// path, or a recent one of this process, comes back instead of a decode.
std::expected<cv::Mat, std::string> read_image_file(const std::filesystem::path& path,
                                                    const ImageSources& sources = {}) noexcept;

}  // namespace velto::matcher
