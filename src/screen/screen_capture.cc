#include "screen/screen_capture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/capture.h"
#include "platform/windows.h"
#include "matcher/recent_images.h"
#include "screen/capture_folder.h"
#include "screen/png_writer.h"

namespace velto::screen {
namespace {

namespace fs = std::filesystem;

platform::Windows& system_windows() {
  static const std::shared_ptr<platform::Windows> windows = platform::default_windows();
  return *windows;
}

platform::Capture& system_capture() {
  static const std::shared_ptr<platform::Capture> capture = platform::default_capture();
  return *capture;
}

// The region test compares as unsigned 32-bit numbers with wrapping sums, so a huge width cannot
// slip past by overflowing into a small sum (negative x and y were refused before).
bool region_out_of_bounds(const CaptureArea& region, const WindowRect& rect) {
  if (region.x < 0 || region.y < 0) return true;
  auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  std::uint32_t w = u(rect.w), h = u(rect.h);
  return u(region.x) > w || u(region.y) > h || u(region.x) + u(region.width) > w ||
         u(region.y) + u(region.height) > h;
}

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// The paths held by the innermost InMemoryCaptures of this thread; none without one.
thread_local std::vector<fs::path>* held_here = nullptr;

}  // namespace

InMemoryCaptures::InMemoryCaptures() : outer_(held_here) { held_here = &held_; }

InMemoryCaptures::~InMemoryCaptures() {
  held_here = outer_;
  for (const auto& path : held_) matcher::release_image(path);
}

std::expected<void, std::string> write_file_replacing(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::string temp = (path.parent_path() / ".capture-XXXXXX").string();
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected("cannot create a file in " + path.parent_path().string() + ": " + std::strerror(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string reason = std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected("cannot write " + path.string() + ": " + reason);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    return std::unexpected("cannot write " + path.string() + ": " + reason);
  }
  return {};
}

namespace {

std::unexpected<CaptureError> capture_error(CaptureError::Kind kind, std::string_view text) {
  return std::unexpected(CaptureError{kind, std::string(text)});
}

std::unexpected<CaptureError> capture_failed(std::string_view text) { return capture_error(CaptureError::Kind::failed, text); }

}  // namespace

std::expected<WindowRect, std::string> capture_window_rect(platform::Hwnd hwnd) {
  auto rect = hwnd == 0 ? std::nullopt : system_windows().window_rect(hwnd);
  if (!rect) return std::unexpected(std::string(kGetWindowRectFailed));
  if (rect->left == rect->right || rect->top == rect->bottom) return std::unexpected(std::string(kWindowMinimized));
  return WindowRect{rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top};
}

platform::Hwnd desktop_window() { return system_windows().desktop_window(); }

std::expected<ScreenCapture, CaptureError> capture_to_png(const CaptureTarget& target,
                                                         const std::optional<CaptureArea>& region) {
  auto rect = capture_window_rect(target.hwnd.value_or(0));
  if (!rect) return capture_error(CaptureError::Kind::window, rect.error());
  CaptureArea area{0, 0, rect->w, rect->h};
  if (region) {
    if (region_out_of_bounds(*region, *rect)) return capture_error(CaptureError::Kind::out_of_bounds, kRegionOutOfBounds);
    area = *region;
  }
  bool empty = static_cast<std::int64_t>(area.width) * area.height <= 0 ||
               static_cast<std::int64_t>(rect->w) * rect->h <= 0;
  if (area.width <= 0 || area.height <= 0) return capture_failed(kBitmapFailed);

  std::int32_t left = saturate(std::int64_t{rect->x} + area.x);
  std::int32_t top = saturate(std::int64_t{rect->y} + area.y);
  platform::Rect screen{left, top, saturate(std::int64_t{left} + area.width), saturate(std::int64_t{top} + area.height)};
  auto pixels = system_capture().capture_screen(screen);
  if (!pixels) return capture_failed(kCopyFailed);

  auto dir = capture_dir();
  if (!dir) return capture_failed(kFolderFailed);
  std::uint64_t now = unix_ms_now();
  fs::path path = *dir / capture_file_name(now, capture_file_stem(target, area));

  auto width = static_cast<std::uint32_t>(area.width), height = static_cast<std::uint32_t>(area.height);
  if (pixels->bgra.size() < std::uint64_t{width} * 4 * height) return capture_failed(kBufferFailed);
  const std::string status(empty ? kStatusAllBlack : kStatusNormal);
  if (held_here != nullptr) {
    matcher::hold_screen_image(path, pixels->bgra, width, height);
    held_here->push_back(path);
    return ScreenCapture{path.string(), status, area, *rect, width, height};
  }
  bgrx_to_opaque_rgba(pixels->bgra);
  auto encoded = encode_png(pixels->bgra, width, height);
  if (!encoded) return capture_failed(std::string(kEncodeFailed) + encoded.error());
  if (auto written = write_file_replacing(path, *encoded); !written) {
    return capture_failed(std::string(kEncodeFailed) + written.error());
  }
  // The locate step reads the capture back at once: it gets these pixels instead of a PNG decode.
  matcher::remember_image(path, pixels->bgra, width, height);
  prune_captures(*dir, now);
  return ScreenCapture{path.string(), status, area, *rect, width, height};
}

}  // namespace velto::screen
