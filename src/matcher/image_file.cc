// cv::imread would do, but it writes a warning to standard error for every file it cannot open; the
// matcher reports failures only by status. Reading the bytes ourselves and decoding them from memory
// gives the same pixels without the noise.
#include "matcher/image_file.h"

#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace velto::matcher {

cv::Mat read_image_file(const std::filesystem::path& path) noexcept {
  try {
    // The system reads a path only up to a NUL, which could name another file.
    if (path.native().find('\0') != std::string::npos) return {};
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);  // fails for folders too
    if (ec || size == 0) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::vector<uchar> bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (in.gcount() != static_cast<std::streamsize>(size)) return {};
    return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
  } catch (...) {
    return {};
  }
}

}  // namespace velto::matcher
