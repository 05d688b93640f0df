// cv::imread would do, but it writes a warning to standard error for every file it cannot open and
// says nothing of why; reading the bytes ourselves and decoding them from memory gives the same
// pixels, the reason of a failure, and no noise.
#include "matcher/image_file.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <system_error>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace velto::matcher {

std::expected<cv::Mat, std::string> read_image_file(const std::filesystem::path& path) noexcept {
  try {
    // The system reads a path only up to a NUL, which could name another file.
    if (path.native().find('\0') != std::string::npos) return std::unexpected("the image path holds a NUL character");
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);  // fails for folders too
    if (ec) return std::unexpected("cannot read " + path.string() + ": " + ec.message());
    if (size == 0) return std::unexpected(path.string() + " is empty");
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
    std::vector<uchar> bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (in.gcount() != static_cast<std::streamsize>(size))
      return std::unexpected("cannot read " + path.string() + ": it ended after " + std::to_string(in.gcount()) +
                             " of " + std::to_string(size) + " bytes");
    cv::Mat image = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    if (image.empty()) return std::unexpected(path.string() + " does not decode as an image");
    return image;
  } catch (const std::exception& error) {  // cv::Exception, std::bad_alloc
    return std::unexpected("cannot decode " + path.string() + ": " + error.what());
  }
}

}  // namespace velto::matcher
