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
#include <string>
#include <string_view>
#include <vector>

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

// While one lives, the captures its thread makes stay in memory: capture_to_png writes no file and
// keeps the pixels under the path it reports, where the matcher's image readers find them, until the
// object goes. For a caller that only locates in a capture and then has no use for it (a tracking
// tick): it spares the PNG encoding, the file and its removal. Scopes nest; each releases its own.
class InMemoryCaptures {
 public:
  InMemoryCaptures();
  ~InMemoryCaptures();
  InMemoryCaptures(const InMemoryCaptures&) = delete;
  InMemoryCaptures& operator=(const InMemoryCaptures&) = delete;

 private:
  std::vector<std::filesystem::path> held_;
  std::vector<std::filesystem::path>* outer_;
};

// While one lives, capture_to_png on its thread returns as soon as the pixels are taken: the PNG is
// encoded and written on a thread of its own while the caller goes on (a search in the capture), and
// until the file is in place the pixels are held in memory under its path, where the matcher's image
// readers find them. Nothing may name the file to anyone else before wait() has said it is complete:
// the caller holds back its records meanwhile (trace::HeldRecords). InMemoryCaptures, which writes no
// file, takes precedence. Scopes nest; the innermost takes the writes.
class CapturesWrittenBeside {
 public:
  CapturesWrittenBeside();
  // Waits for the files still being written; their failures are not reported then (call wait()).
  ~CapturesWrittenBeside();
  CapturesWrittenBeside(const CapturesWrittenBeside&) = delete;
  CapturesWrittenBeside& operator=(const CapturesWrittenBeside&) = delete;

  // Returns once every file handed over so far is complete: nothing, or the first failure
  // (kEncodeFailed and the reason; that file is not there).
  std::expected<void, CaptureError> wait();

  struct Write;

 private:
  friend std::expected<ScreenCapture, CaptureError> capture_to_png(const CaptureTarget&,
                                                                   const std::optional<CaptureArea>&);

  std::vector<std::unique_ptr<Write>> writes_;
  CapturesWrittenBeside* outer_;
};

// A capture whose pixels are taken, and held in memory under its path where the matcher's image
// readers find them, but whose file is not written yet: for a caller that must take the screen at
// once and can write it later, on another thread. Dropped unwritten, it releases the pixels.
class PendingCapture {
 public:
  PendingCapture(ScreenCapture capture, std::vector<std::uint8_t> bgrx, std::filesystem::path dir, std::uint64_t now);
  PendingCapture(PendingCapture&& other) noexcept;
  PendingCapture& operator=(PendingCapture&&) = delete;
  PendingCapture(const PendingCapture&) = delete;
  PendingCapture& operator=(const PendingCapture&) = delete;
  ~PendingCapture();

  const ScreenCapture& capture() const { return capture_; }
  // Encodes and writes the PNG: the capture, or kEncodeFailed and the reason (the file is not there).
  std::expected<ScreenCapture, CaptureError> write() &&;
  // Writes nothing and leaves the pixels held until matcher::release_image(path).
  ScreenCapture keep_in_memory() &&;

 private:
  ScreenCapture capture_;
  std::vector<std::uint8_t> bgrx_;
  std::filesystem::path dir_;
  std::uint64_t now_ = 0;
  bool pending_ = true;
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
// read), kFolderFailed, kBufferFailed, kEncodeFailed followed by the reason. Under InMemoryCaptures
// the file is not written (nor kEncodeFailed possible); under CapturesWrittenBeside it is written after
// the return, and kEncodeFailed comes from CapturesWrittenBeside::wait().
std::expected<ScreenCapture, CaptureError> capture_to_png(const CaptureTarget& target,
                                                         const std::optional<CaptureArea>& region);

}  // namespace velto::screen
