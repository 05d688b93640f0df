/*
 * Keeps opaque copies of screen captures in a list searched by path, with one mutex around each
 * access to it. hold_screen_image puts a picture in, and held_image lends it to readers as a
 * shared header. It leaves through release, or through settle, which moves it on to
 * remember_decoded.
 */
#include "matcher/held_images.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "matcher/held_images_lookup.h"
#include "matcher/recent_images_lookup.h"

namespace velto::matcher {

struct HeldImages::Pictures {
  struct Held {
    std::filesystem::path path;
    cv::Mat bgra;
  };
  mutable std::mutex mutex;
  std::vector<Held> held;
};

HeldImages::HeldImages() : pictures_(std::make_unique<Pictures>()) {}

// Defined here because unique_ptr can delete Pictures only where that type is complete.
HeldImages::~HeldImages() = default;

void HeldImages::hold_screen_image(const std::filesystem::path& path, std::span<const std::uint8_t> bgrx,
                                   std::uint32_t width, std::uint32_t height) {
  // Counted in size_t, so the product does not wrap at 32 bits: 1920 x 1080 needs 8,294,400 bytes.
  // Input that is too short leaves a picture already held for the path in place.
  if (width == 0 || height == 0 || bgrx.size() < std::size_t{width} * height * 4) return;
  // Every tracking tick holds its capture here: one vectorised pass makes the copy opaque.
  const cv::Mat bgrx_view(static_cast<int>(height), static_cast<int>(width), CV_8UC4,
                          const_cast<std::uint8_t*>(bgrx.data()));
  cv::Mat bgra;
  cv::bitwise_or(bgrx_view, cv::Scalar(0, 0, 0, 255), bgra);
  // Locked only after the copy is made, so readers do not wait for the pixel pass.
  std::lock_guard lock(pictures_->mutex);
  auto& held = pictures_->held;
  std::erase_if(held, [&](const Pictures::Held& h) { return h.path == path; });
  held.push_back({path, std::move(bgra)});
}

void HeldImages::release(const std::filesystem::path& path) {
  std::lock_guard lock(pictures_->mutex);
  std::erase_if(pictures_->held, [&](const Pictures::Held& h) { return h.path == path; });
}

bool HeldImages::holds(const std::filesystem::path& path) const {
  std::lock_guard lock(pictures_->mutex);
  return std::ranges::any_of(pictures_->held, [&](const Pictures::Held& h) { return h.path == path; });
}

void HeldImages::settle(const std::filesystem::path& path) {
  cv::Mat bgra;
  {
    std::lock_guard lock(pictures_->mutex);
    auto& held = pictures_->held;
    const auto found = std::ranges::find_if(held, [&](const Pictures::Held& h) { return h.path == path; });
    if (found == held.end()) return;
    bgra = std::move(found->bgra);
    held.erase(found);
  }
  // Runs outside the lock; from the erase on, the holder no longer answers for the path.
  remember_decoded(path, std::move(bgra));
}

cv::Mat held_image(const HeldImages* images, const std::filesystem::path& path) {
  if (images == nullptr) return {};
  const HeldImages::Pictures& pictures = images->pictures();
  std::lock_guard lock(pictures.mutex);
  for (const auto& h : pictures.held) {
    // A shared header: every reader of decoded images only reads them.
    if (h.path == path) return h.bgra;
  }
  return {};
}

}  // namespace velto::matcher
