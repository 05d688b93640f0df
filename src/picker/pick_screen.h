// What the picker asks of the desktop once it has the press: the window and the monitor under it,
// the window's client origin, and a small capture around it. The default answers from the process's
// X display through the window guard and the screen module; tests give scripted answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "window_guard/window_selector.h"
#include "platform/types.h"
#include "screen/monitor_records.h"

namespace velto::picker {

class PickScreen {
 public:
  virtual ~PickScreen() = default;
  // The selector of the top-level window at the point (window_guard::window_at_point).
  virtual std::optional<window_guard::WindowGuardSpec> window_at(std::int32_t x, std::int32_t y) = 0;
  // The monitor holding the point, or the nearest one.
  virtual std::optional<screen::MonitorInfo> monitor_at(std::int32_t x, std::int32_t y) = 0;
  // The screen position of the window's client-area origin (ClientToScreen of (0, 0)).
  virtual std::optional<platform::Point> client_origin(std::uint64_t hwnd) = 0;
  // Captures the desktop rectangle to a PNG file; its path, or nothing when it cannot.
  virtual std::optional<std::string> capture(std::int32_t x, std::int32_t y, std::int32_t width,
                                             std::int32_t height) = 0;
};

std::shared_ptr<PickScreen> default_pick_screen();

}  // namespace velto::picker
