/*
 * Keeps a short, mutex-guarded queue of decoded pictures, each tied to the identity its file had
 * when recorded. Both recording functions drop an older entry for the same path, append the new
 * one and trim from the front. A lookup takes the file's identity again and returns pixels only if
 * path and identity both match.
 */
#include "matcher/recent_images.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "matcher/file_identity.h"
#include "matcher/recent_images_lookup.h"

namespace velto::matcher {
namespace {

struct Entry {
  std::filesystem::path path;
  FileIdentity identity;
  cv::Mat bgra;
};

struct Store {
  std::mutex mutex;
  std::deque<Entry> entries;  // newest last
};

Store& store() {
  static Store s;
  return s;
}

}  // namespace

void remember_image(const std::filesystem::path& path, std::span<const std::uint8_t> rgba, std::uint32_t width,
                    std::uint32_t height) {
  // Widening before the multiplication keeps the product out of 32-bit arithmetic; a 1920x1080
  // picture needs 8,294,400 bytes, and a shorter buffer is ignored.
  if (width == 0 || height == 0 || rgba.size() < std::size_t{width} * height * 4) return;
  auto identity = identity_of(path);
  if (!identity) return;
  // This header borrows the caller's bytes without copying; the const_cast is sound because the
  // conversion below only reads them and writes into the entry's own Mat.
  const cv::Mat view(static_cast<int>(height), static_cast<int>(width), CV_8UC4, const_cast<std::uint8_t*>(rgba.data()));
  Entry entry{path, *identity, {}};
  // As the PNG decoder gives the file back: blue, green, red, alpha.
  cv::cvtColor(view, entry.bgra, cv::COLOR_RGBA2BGRA);
  // Taken only after the file lookup and the pixel conversion, so other threads don't wait for
  // either.
  std::lock_guard lock(store().mutex);
  auto& entries = store().entries;
  std::erase_if(entries, [&](const Entry& e) { return e.path == path; });
  entries.push_back(std::move(entry));
  while (entries.size() > kRecentImages) entries.pop_front();
}

void forget_images() {
  std::lock_guard lock(store().mutex);
  store().entries.clear();
}

void remember_decoded(const std::filesystem::path& path, cv::Mat bgra) {
  const auto identity = identity_of(path);
  if (!identity) return;
  std::lock_guard lock(store().mutex);
  auto& entries = store().entries;
  std::erase_if(entries, [&](const Entry& e) { return e.path == path; });
  entries.push_back({path, *identity, std::move(bgra)});
  while (entries.size() > kRecentImages) entries.pop_front();
}

cv::Mat recent_image(const std::filesystem::path& path) {
  auto identity = identity_of(path);
  if (!identity) return {};
  std::lock_guard lock(store().mutex);
  for (const auto& entry : store().entries) {
    // Callers get a shared header: every reader of decoded images only reads them.
    if (entry.path == path && entry.identity == *identity) return entry.bgra;
  }
  // An entry whose file has changed is passed over, not removed; it stays until its path is
  // recorded again, newer pictures push it out or everything is forgotten.
  return {};
}

}  // namespace velto::matcher
