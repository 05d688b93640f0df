/*
 * Reads the pixels of a window, or of a rectangle inside it, and turns them into a PNG file or a
 * picture held in memory. take_capture measures the window, checks the region, reads the screen
 * and names the file; capture_to_png then has the PendingCapture written on the spot, written on a
 * thread, or kept without a file, depending on its look. A write converts, encodes, replaces the
 * file, settles the picture and prunes the folder, in that order. The platform handles and the
 * fence are shared by the process, while each LookCaptures owns its writing threads and joins
 * them.
 */
#include "screen/screen_capture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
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

std::atomic<std::shared_ptr<const CaptureFence>>& capture_fence() {
  static std::atomic<std::shared_ptr<const CaptureFence>> fence;
  return fence;
}

// The screen's pixels in `area`, with whatever the fence takes off the screen meanwhile.
std::expected<platform::Image, std::string> read_screen(platform::Rect area) {
  // The loaded pointer keeps this fence alive for the whole read, even if set_capture_fence
  // replaces it meanwhile. It is null before the first set, and it can also point at an empty
  // function, so both are tested.
  const auto fence = capture_fence().load();
  std::function<void()> after = fence && *fence ? (*fence)(area) : std::function<void()>();
  auto pixels = system_capture().capture_screen(area);
  if (after) after();
  return pixels;
}

// The region test compares as unsigned 32-bit numbers with wrapping sums, so a huge width cannot
// slip past by overflowing into a small sum (negative x and y were refused before).
bool region_out_of_bounds(const CaptureArea& region, const WindowRect& rect) {
  if (region.x < 0 || region.y < 0) return true;
  auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  std::uint32_t w = u(rect.w), h = u(rect.h);
  // Negative sizes reach this test too: x 0 with width -5 becomes 4294967291 and is refused here,
  // while x 10 with width -5 wraps to 5 and passes, to be caught by the size check in
  // take_capture.
  return u(region.x) > w || u(region.y) > h || u(region.x) + u(region.width) > w ||
         u(region.y) + u(region.height) > h;
}

// Clamps a sum made in 64 bits: 2147483000 + 1000 gives 2147483647 instead of wrapping to a
// negative edge.
std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

// One file being written. The thread holds a reference to `failure`, so a Write stays at one heap
// address, and `failure` is declared first so that it outlives the thread, which joins when
// destroyed.
struct LookCaptures::Write {
  std::optional<CaptureError> failure;  // set by `thread` before it ends
  std::jthread thread;
};

LookCaptures::LookCaptures(Files files) : files_(files) {}

LookCaptures::~LookCaptures() { (void)wait(); }

// Failures are looked at in the order of hand-over, and each only after its join, which makes the
// thread's last store visible here. The list is emptied, so a failure is reported once and a
// second call answers success. writes_ has no lock: captures into a look and its wait() must not
// overlap.
std::expected<void, CaptureError> LookCaptures::wait() {
  std::optional<CaptureError> first;
  for (auto& write : writes_) {
    if (write->thread.joinable()) write->thread.join();
    if (write->failure && !first) first = std::move(write->failure);
  }
  writes_.clear();
  if (first) return std::unexpected(std::move(*first));
  return {};
}

std::expected<void, std::string> write_file_replacing(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // In the target's own folder because rename cannot cross file systems. mkostemp fills in the X's
  // in place and creates the file readable and writable by its owner only, which the renamed file
  // keeps.
  std::string temp = (path.parent_path() / ".capture-XXXXXX").string();
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected("cannot create a file in " + path.parent_path().string() + ": " + std::strerror(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Copied before close and unlink, either of which may change errno.
      std::string reason = std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected("cannot write " + path.string() + ": " + reason);
    }
    written += static_cast<std::size_t>(n);
  }
  // close can still report a failed write, so it comes first and the rename is skipped then; an
  // earlier file at `path` stays as it was.
  if (::close(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    return std::unexpected("cannot write " + path.string() + ": " + reason);
  }
  return {};
}

namespace {

// Encodes the screen pixels (taken over: they become RGBA in place) and writes them to `path`; the
// picture held under the path in `held` meanwhile, or else the pixels written, then serve as the
// file's until the file changes.
std::optional<CaptureError> write_capture(const fs::path& path, std::vector<std::uint8_t> bgrx, std::uint32_t width,
                                          std::uint32_t height, const fs::path& dir, std::uint64_t now,
                                          matcher::HeldImages* held) {
  // From here on `bgrx` holds RGBA, which is what encode_png and remember_image are given.
  bgrx_to_opaque_rgba(bgrx);
  auto encoded = encode_png(bgrx, width, height);
  std::optional<std::string> failure;
  if (!encoded) {
    failure = encoded.error();
  } else if (auto written = write_file_replacing(path, *encoded); !written) {
    failure = written.error();
  }
  if (failure) {
    if (held != nullptr) held->release(path);
    return CaptureError{CaptureError::Kind::failed, std::string(kEncodeFailed) + *failure};
  }
  if (held != nullptr) {
    held->settle(path);
  } else {
    matcher::remember_image(path, bgrx, width, height);
  }
  prune_captures(dir, now);
  return std::nullopt;
}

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

PendingCapture::PendingCapture(ScreenCapture capture, std::vector<std::uint8_t> bgrx, fs::path dir, std::uint64_t now)
    : capture_(std::move(capture)), bgrx_(std::move(bgrx)), dir_(std::move(dir)), now_(now) {}

PendingCapture::PendingCapture(PendingCapture&& other) noexcept = default;

PendingCapture::~PendingCapture() = default;

// Gives its pixels up to the encoder, so it can run once; a second call would have none to encode.
std::expected<ScreenCapture, CaptureError> PendingCapture::write(matcher::HeldImages* held) && {
  if (auto failure = write_capture(capture_.path, std::move(bgrx_), capture_.width, capture_.height, dir_, now_, held)) {
    return std::unexpected(std::move(*failure));
  }
  return capture_;
}

ScreenCapture PendingCapture::keep_in(matcher::HeldImages& held) && {
  held.hold_screen_image(capture_.path, bgrx_, capture_.width, capture_.height);
  bgrx_ = {};
  return capture_;
}

void set_capture_fence(CaptureFence fence) {
  capture_fence().store(std::make_shared<const CaptureFence>(std::move(fence)));
}

std::expected<PendingCapture, CaptureError> take_capture(const CaptureTarget& target,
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

  // Region offsets count from the window's corner: a window at x -1920 and a region at x 100, 300
  // wide, give left -1820 and right -1520.
  std::int32_t left = saturate(std::int64_t{rect->x} + area.x);
  std::int32_t top = saturate(std::int64_t{rect->y} + area.y);
  platform::Rect screen{left, top, saturate(std::int64_t{left} + area.width), saturate(std::int64_t{top} + area.height)};
  auto pixels = read_screen(screen);
  if (!pixels) return capture_failed(kCopyFailed);

  auto dir = capture_dir();
  if (!dir) return capture_failed(kFolderFailed);
  // One clock reading serves the file name and, after the write, the pruning.
  std::uint64_t now = unix_ms_now();
  fs::path path = *dir / capture_file_name(now, capture_file_stem(target, area));

  auto width = static_cast<std::uint32_t>(area.width), height = static_cast<std::uint32_t>(area.height);
  // Widened before multiplying: 1920 by 1080 needs 8294400 bytes, while 40000 by 40000 needs more
  // than 32 bits can count.
  if (pixels->bgra.size() < std::uint64_t{width} * 4 * height) return capture_failed(kBufferFailed);
  const std::string status(empty ? kStatusAllBlack : kStatusNormal);
  return PendingCapture(ScreenCapture{path.string(), status, area, *rect, width, height}, std::move(pixels->bgra),
                        *dir, now);
}

std::expected<ScreenCapture, CaptureError> capture_to_png(const CaptureTarget& target,
                                                         const std::optional<CaptureArea>& region,
                                                         LookCaptures* look) {
  auto taken = take_capture(target, region);
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (look == nullptr) return std::move(*taken).write();
  // The look searches the capture at once: it gets these pixels instead of a PNG decode.
  if (look->files_ == LookCaptures::Files::none) return std::move(*taken).keep_in(look->images_);
  // Copied out and held before the writer starts: *taken is moved from below, and write() turns
  // the pixels to RGBA in place and then settles the picture held under this path.
  ScreenCapture capture = taken->capture();
  look->images_.hold_screen_image(capture.path, taken->pixels(), capture.width, capture.height);
  // Shared, so that the pixels are still here when no thread can be started.
  auto pending = std::make_shared<PendingCapture>(std::move(*taken));
  auto write = std::make_unique<LookCaptures::Write>();
  try {
    // `failure` is reached by reference and images_ by pointer; both last long enough because
    // writes_ keeps the Write and the look joins its threads before its members go.
    write->thread = std::jthread([&failure = write->failure, pending, held = &look->images_] {
      if (auto written = std::move(*pending).write(held); !written) failure = std::move(written.error());
    });
    look->writes_.push_back(std::move(write));
    return capture;
  } catch (const std::system_error&) {
    // No thread to write on: written here, as without the look.
    return std::move(*pending).write(&look->images_);
  }
}

}  // namespace velto::screen
