// Reading screen pixels: the stand-in for a BitBlt from a window's device context. A window's
// capture is the screen rectangle of its window rectangle (what covers the window is captured too),
// as on Windows.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace velto::platform {

// Tightly packed 32-bit pixels, rows top to bottom, bytes blue, green, red, fourth byte in memory
// order (the layout of a top-down 32-bit DIB). The fourth byte is 0, as BitBlt leaves it.
struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

class Capture {
 public:
  virtual ~Capture() = default;

  // The pixels of a screen rectangle. Parts outside the screen read as black, as BitBlt gives them.
  // Fails with a text naming the call when the rectangle is empty or the server refuses the read.
  virtual std::expected<Image, std::string> capture_screen(Rect area) = 0;
};

// The X11 implementation: MIT-SHM when the server offers it, XGetImage otherwise (or when
// `shared_memory` is false, which benchmarks use to compare the two).
std::shared_ptr<Capture> default_capture();
std::shared_ptr<Capture> capture_on_display(std::string_view display_name, bool shared_memory = true);

}  // namespace velto::platform
