// Waiting for the screen to be drawn again. When a window leaves the screen, what lay beneath it is
// drawn back on the X server's or the compositing manager's own schedule; until then a capture of
// the screen still shows the window. A watch started before the window goes tells when that is done.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "platform/types.h"

namespace velto::platform {

class RepaintWatch {
 public:
  virtual ~RepaintWatch() = default;
  // Waits until something within the watched area has been drawn on the screen since the watch
  // began, or `bound` has passed. True when it was drawn.
  virtual bool wait(std::chrono::milliseconds bound) = 0;
};

// Starts watching the screen for drawing within `area` (screen pixels). The error names what is
// missing: the display, or the Damage extension that reports the drawing.
std::expected<std::unique_ptr<RepaintWatch>, std::string> watch_repaint(Rect area);

}  // namespace velto::platform
