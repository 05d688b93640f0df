// The system-wide pointer cursors: the stand-in for SetSystemCursor and for reloading the user's
// cursor scheme (SystemParametersInfoW with SPI_SETCURSORS). Replacing them changes the look of
// every window's cursor of those kinds, until they are restored; the replacement outlives this
// process, so a program that died during a replacement restores the cursors at its next start.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto::platform {

// The OCR_* identifiers of the standard cursors.
inline constexpr std::uint32_t kCursorNormal = 32512;
inline constexpr std::uint32_t kCursorIBeam = 32513;
inline constexpr std::uint32_t kCursorCross = 32515;
inline constexpr std::uint32_t kCursorUp = 32516;
inline constexpr std::uint32_t kCursorSizeNwse = 32642;
inline constexpr std::uint32_t kCursorSizeNesw = 32643;
inline constexpr std::uint32_t kCursorSizeWe = 32644;
inline constexpr std::uint32_t kCursorSizeNs = 32645;
inline constexpr std::uint32_t kCursorSizeAll = 32646;
inline constexpr std::uint32_t kCursorHand = 32649;

// A cursor picture: `argb` holds width x height pixels 0xAARRGGBB, rows top to bottom
// (non-premultiplied, as a 32-bit DIB with an alpha mask holds them).
struct CursorImage {
  int width = 0;
  int height = 0;
  int hot_x = 0;
  int hot_y = 0;
  std::vector<std::uint32_t> argb;
};

class SystemCursors {
 public:
  virtual ~SystemCursors() = default;

  // Shows `image` for each of the given standard cursors. Fails, naming the reason, when the
  // image is malformed or the display cannot make cursors; cursors replaced before the failure
  // stay replaced.
  virtual std::expected<void, std::string> replace(const CursorImage& image, std::span<const std::uint32_t> ids) = 0;

  // Gives every standard cursor the current theme's look again; harmless when nothing was replaced.
  virtual void restore() = 0;

  // Restores only when a replacement is still marked on the display: to be called at start-up.
  // Returns whether it restored.
  virtual bool restore_left_over() = 0;
};

std::shared_ptr<SystemCursors> default_system_cursors();
std::shared_ptr<SystemCursors> system_cursors_on_display(std::string_view display_name);

}  // namespace velto::platform
