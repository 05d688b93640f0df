// cv::imread would do, but it writes a warning to standard error for every file it cannot open and
// says nothing of why; reading the bytes ourselves and decoding them from memory gives the same
// pixels, the reason of a failure, and no noise.
#include "matcher/image_file.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <span>
#include <string_view>

#include "files/regular_file.h"
#include "matcher/file_identity.h"
#include "matcher/held_images_lookup.h"
#include "matcher/image_codec.h"
#include "matcher/recent_images_lookup.h"
#include "matcher/reused_files.h"
#include "matcher/reused_files_lookup.h"
#include "matcher/spectral_correlation.h"

namespace velto::matcher {
namespace {

// Far above any screen capture or template; a file this large is not one of ours.
constexpr std::size_t kMaxImageFileBytes = 256 * 1024 * 1024;

// No screen shows a larger picture: an X screen is at most 32767 pixels on a side, and 2^27 pixels
// hold four 8K screens with room to spare. A small file can announce far more (a 1.6 MB PNG of
// 20000x20000 pixels would take gigabytes to decode), so the header is read before the decoder.
constexpr std::uint64_t kMaxImageSide = 32767;
constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 27;

struct PictureSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

std::uint64_t big_endian(const std::uint8_t* at, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | at[i];
  return value;
}

// The size a PNG or JPEG header announces; none for other files or a header that cannot be read,
// which the decoder then judges.
std::optional<PictureSize> announced_size(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() >= 24 && std::equal(std::begin(kPng), std::end(kPng), bytes.begin()) &&
      std::string_view(reinterpret_cast<const char*>(bytes.data()) + 12, 4) == "IHDR") {
    return PictureSize{big_endian(bytes.data() + 16, 4), big_endian(bytes.data() + 20, 4)};
  }
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (bytes[at] != 0xFF) return std::nullopt;
    if (bytes[at + 1] == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame header before the data
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > bytes.size()) return std::nullopt;
      return PictureSize{big_endian(bytes.data() + at + 7, 2), big_endian(bytes.data() + at + 5, 2)};
    }
    at += 2 + big_endian(bytes.data() + at + 2, 2);
  }
  return std::nullopt;
}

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

std::expected<cv::Mat, std::string> decode_file(const std::filesystem::path& path) {
  auto bytes = files::read_regular_file(path, kMaxImageFileBytes);
  if (!bytes) return std::unexpected("cannot read " + path.string() + ": " + bytes.error().text(kMaxImageFileBytes));
  if (bytes->empty()) return std::unexpected(path.string() + " is empty");
  if (const auto size = announced_size({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
      size && (size->width > kMaxImageSide || size->height > kMaxImageSide ||
               size->width * size->height > kMaxImagePixels)) {
    return std::unexpected(path.string() + " is " + std::to_string(size->width) + "x" + std::to_string(size->height) +
                           " pixels, larger than a screen shows (at most " + std::to_string(kMaxImageSide) +
                           " on a side and " + std::to_string(kMaxImagePixels) + " in all)");
  }
  const cv::Mat encoded(1, static_cast<int>(bytes->size()), CV_8UC1, bytes->data());
  auto image = decode_image(encoded);
  if (!image) return std::unexpected(std::move(image.error()));
  if (image->empty()) return std::unexpected(path.string() + " does not decode as an image");
  return std::move(*image);
}

}  // namespace

ReuseDecodedFiles::ReuseDecodedFiles() : kept_(std::make_unique<Kept>()) {}

ReuseDecodedFiles::~ReuseDecodedFiles() = default;

KeptTemplateTerms* kept_template_terms(ReuseDecodedFiles* files) {
  return files != nullptr ? &files->kept().template_terms : nullptr;
}

std::expected<cv::Mat, std::string> read_image_file(const std::filesystem::path& path,
                                                    const ImageSources& sources) noexcept {
  try {
    if (cv::Mat held = held_image(sources.held, path); !held.empty()) return held;
    if (cv::Mat recent = recent_image(path); !recent.empty()) return recent;
    if (sources.decoded == nullptr) return decode_file(path);
    // Looked at before the read: a file replaced in between is decoded anew on the next read.
    const auto identity = identity_of(path);
    auto& kept = sources.decoded->kept().files;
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
