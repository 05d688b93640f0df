// Capturing a window, or a rectangle of it, to a PNG file in the private capture folder
// (capture_folder.h). A window's capture is what the screen shows over its outer rectangle (frame
// included, and whatever lies on top of it); nothing is activated, restored or moved. The desktop is
// captured as the desktop window (the whole screen). Pixels are written opaque. Errors carry a kind
// to act on and a text that callers pass on unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "matcher/held_images.h"
#include "platform/types.h"
#include "screen/capture_name.h"

namespace velto::screen {

inline constexpr std::string_view kGetWindowRectFailed = "CAPTURE_FAILED: GetWindowRect";
inline constexpr std::string_view kWindowMinimized = "CAPTURE_FAILED: Window minimized";
inline constexpr std::string_view kRegionOutOfBounds = "REGION_OOB";
inline constexpr std::string_view kBitmapFailed = "CreateDIBSection failed";
inline constexpr std::string_view kCopyFailed = "BitBlt failed";
inline constexpr std::string_view kFolderFailed = "Failed to create captures directory";
inline constexpr std::string_view kBufferFailed = "Failed to build image buffer";
inline constexpr std::string_view kEncodeFailed = "Failed to encode image: ";

inline constexpr std::string_view kStatusNormal = "normal";
inline constexpr std::string_view kStatusAllBlack = "all_black";

// A window's outer rectangle on the screen: x = left, y = top, w and h its size.
struct WindowRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  bool operator==(const WindowRect&) const = default;
};

struct CaptureError {
  enum class Kind {
    window,         // kGetWindowRectFailed, kWindowMinimized
    out_of_bounds,  // kRegionOutOfBounds
    failed,         // kBitmapFailed, kCopyFailed, kFolderFailed, kBufferFailed, kEncodeFailed + reason
  };
  Kind kind = Kind::failed;
  std::string text;
  bool operator==(const CaptureError&) const = default;
};

struct ScreenCapture {
  std::string path;      // the PNG file
  std::string status;    // kStatusNormal, or kStatusAllBlack for an empty area
  CaptureArea region;    // the captured area relative to the window rectangle
  WindowRect window_rect;  // measured at the start of the capture
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Writes the file image under a new name that nobody else can have made (exclusive creation in one
// of our private folders), then renames it to `path`: the final name is never opened, so a link
// planted there is replaced, not followed, and no reader sees a half-written file.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path,
                                                      const std::vector<std::uint8_t>& bytes);

// The window's outer rectangle. Errors: kGetWindowRectFailed (no such window, or hwnd 0),
// kWindowMinimized (zero width or height).
std::expected<WindowRect, std::string> capture_window_rect(platform::Hwnd hwnd);

// The desktop window (the whole screen), 0 when there is no display.
platform::Hwnd desktop_window();

// The captures of one look at the screen, a handle their taker owns and passes down to where they
// are searched (through the tool context to read_screen and locate_target). capture_to_png given one
// keeps the pixels in it under the path it reports, where the matcher's image readers find them
// (images()): either no file is ever written (Files::none: for a caller that only locates in a
// capture and then has no use for it, a tracking tick: it spares the PNG encoding, the file and its
// removal), or the file is encoded and written on a thread of its own while the caller goes on with
// a search in the pixels (Files::beside). Nothing may name such a file to anyone else before wait()
// has said it is complete: the caller holds back its records meanwhile (trace::HeldRecords). The
// pixels go with the object.
class LookCaptures {
 public:
  enum class Files { none, beside };
  explicit LookCaptures(Files files);
  // Waits for the files still being written; their failures are not reported then (call wait()).
  ~LookCaptures();
  LookCaptures(const LookCaptures&) = delete;
  LookCaptures& operator=(const LookCaptures&) = delete;

  // Returns once every file handed over so far is complete: nothing, or the first failure
  // (kEncodeFailed and the reason; that file is not there). Always nothing under Files::none.
  std::expected<void, CaptureError> wait();

  // The pictures held now: those of Files::none until the object goes, those written beside until
  // their file is complete (the process's recent images serve them then, while the file is unchanged).
  const matcher::HeldImages& images() const { return images_; }

  struct Write;

 private:
  friend std::expected<ScreenCapture, CaptureError> capture_to_png(const CaptureTarget&,
                                                                   const std::optional<CaptureArea>&, LookCaptures*);

  Files files_;
  matcher::HeldImages images_;  // before writes_: the writing threads settle their pictures in it
  std::vector<std::unique_ptr<Write>> writes_;
};

// A capture whose pixels are taken but whose file is not written yet: for a caller that must take
// the screen at once and can write it later, on another thread. Dropped unwritten, the pixels go.
class PendingCapture {
 public:
  PendingCapture(ScreenCapture capture, std::vector<std::uint8_t> bgrx, std::filesystem::path dir, std::uint64_t now);
  PendingCapture(PendingCapture&& other) noexcept;
  PendingCapture& operator=(PendingCapture&&) = delete;
  PendingCapture(const PendingCapture&) = delete;
  PendingCapture& operator=(const PendingCapture&) = delete;
  ~PendingCapture();

  const ScreenCapture& capture() const { return capture_; }
  // The pixels taken: blue, green, red, unused.
  std::span<const std::uint8_t> pixels() const { return bgrx_; }
  // Encodes and writes the PNG: the capture, or kEncodeFailed and the reason (the file is not there).
  // The pixels then serve as the file's among the process's recent images, or, when `held` holds
  // them, are settled from there (matcher::HeldImages::settle).
  std::expected<ScreenCapture, CaptureError> write(matcher::HeldImages* held = nullptr) &&;
  // Writes nothing and holds the pixels in `held` under the capture's path.
  ScreenCapture keep_in(matcher::HeldImages& held) &&;

 private:
  ScreenCapture capture_;
  std::vector<std::uint8_t> bgrx_;
  std::filesystem::path dir_;
  std::uint64_t now_ = 0;
};

// What must leave the screen while the program reads it: its own drawings over other windows (the
// overlay's click ripples), which would otherwise be in the capture and hide what is searched for.
// Called with the screen rectangle before each read of the screen's pixels; answers what to call
// once the pixels are read (may be empty). Set at setup, before the first capture; a later set
// replaces it for the captures that start after it.
using CaptureFence = std::function<std::function<void()>(platform::Rect area)>;
void set_capture_fence(CaptureFence fence);

// The first half of capture_to_png, with its errors but kEncodeFailed: the pixels, not yet written.
std::expected<PendingCapture, CaptureError> take_capture(const CaptureTarget& target,
                                                         const std::optional<CaptureArea>& region);

// Captures the target's `hwnd` (only it decides what is captured; hwnd and pid enter the file name),
// whole or the `region` relative to its window rectangle, and writes the PNG. Errors, in the order
// they are checked: the window rectangle's, kRegionOutOfBounds (x or y negative, or the region
// reaching past the window), kBitmapFailed (an empty region), kCopyFailed (the screen could not be
// read), kFolderFailed, kBufferFailed, kEncodeFailed followed by the reason. With `look` of
// Files::none the file is not written (nor kEncodeFailed possible); of Files::beside it is written
// after the return, and kEncodeFailed comes from LookCaptures::wait().
std::expected<ScreenCapture, CaptureError> capture_to_png(const CaptureTarget& target,
                                                         const std::optional<CaptureArea>& region,
                                                         LookCaptures* look = nullptr);

}  // namespace velto::screen
