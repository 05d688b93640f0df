// cv::imread would do, but it writes a warning to standard error for every file it cannot open; the
// matcher reports failures only by status. Reading the bytes ourselves and decoding them from memory
// gives the same pixels without the noise.
#include "matcher/image_file.h"

#include <opencv2/imgcodecs.hpp>

#include "files/regular_file.h"

namespace velto::matcher {
namespace {

// Far above any screen capture or template; a file this large is not one of ours.
constexpr std::size_t kMaxImageFileBytes = 256 * 1024 * 1024;

}  // namespace

cv::Mat read_image_file(const std::filesystem::path& path) noexcept {
  try {
    auto bytes = files::read_regular_file(path, kMaxImageFileBytes);
    if (!bytes || bytes->empty()) return {};
    const cv::Mat encoded(1, static_cast<int>(bytes->size()), CV_8UC1, bytes->data());
    return cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
  } catch (...) {
    return {};
  }
}

}  // namespace velto::matcher
