// cv::imread would do, but it writes a warning to standard error for every file it cannot open and
// says nothing of why; reading the bytes ourselves and decoding them from memory gives the same
// pixels, the reason of a failure, and no noise.
#include "matcher/image_file.h"

#include <deque>
#include <exception>

#include "files/regular_file.h"
#include "matcher/file_identity.h"
#include "matcher/image_codec.h"
#include "matcher/recent_images_lookup.h"
#include "matcher/reused_files.h"
#include "matcher/reused_files_lookup.h"
#include "matcher/spectral_correlation.h"

namespace velto::matcher {
namespace {

// Far above any screen capture or template; a file this large is not one of ours.
constexpr std::size_t kMaxImageFileBytes = 256 * 1024 * 1024;

}  // namespace

struct ReuseDecodedFiles::Kept {
  struct File {
    std::filesystem::path path;
    FileIdentity identity;
    cv::Mat image;
  };
  std::deque<File> files;  // newest last
  KeptTemplateTerms template_terms;
};

namespace {

thread_local ReuseDecodedFiles::Kept* kept_here = nullptr;

std::expected<cv::Mat, std::string> decode_file(const std::filesystem::path& path) {
  auto bytes = files::read_regular_file(path, kMaxImageFileBytes);
  if (!bytes) return std::unexpected("cannot read " + path.string() + ": " + bytes.error().text(kMaxImageFileBytes));
  if (bytes->empty()) return std::unexpected(path.string() + " is empty");
  const cv::Mat encoded(1, static_cast<int>(bytes->size()), CV_8UC1, bytes->data());
  auto image = decode_image(encoded);
  if (!image) return std::unexpected(std::move(image.error()));
  if (image->empty()) return std::unexpected(path.string() + " does not decode as an image");
  return std::move(*image);
}

}  // namespace

ReuseDecodedFiles::ReuseDecodedFiles() : kept_(std::make_unique<Kept>()), outer_(kept_here) { kept_here = kept_.get(); }

ReuseDecodedFiles::~ReuseDecodedFiles() { kept_here = outer_; }

KeptTemplateTerms* scoped_template_terms() { return kept_here != nullptr ? &kept_here->template_terms : nullptr; }

std::expected<cv::Mat, std::string> read_image_file(const std::filesystem::path& path) noexcept {
  try {
    if (cv::Mat recent = recent_image(path); !recent.empty()) return recent;
    if (kept_here == nullptr) return decode_file(path);
    // Looked at before the read: a file replaced in between is decoded anew on the next read.
    const auto identity = identity_of(path);
    auto& kept = kept_here->files;
    if (identity) {
      for (const auto& file : kept) {
        // A shared header: every reader of decoded images only reads them.
        if (file.path == path && file.identity == *identity) return file.image;
      }
    }
    auto image = decode_file(path);
    if (image && identity) {
      std::erase_if(kept, [&](const auto& file) { return file.path == path; });
      kept.push_back({path, *identity, *image});
      if (kept.size() > kReusedFiles) kept.pop_front();
    }
    return image;
  } catch (const std::exception& error) {  // cv::Exception, std::bad_alloc
    return std::unexpected("cannot decode " + path.string() + ": " + error.what());
  }
}

}  // namespace velto::matcher
