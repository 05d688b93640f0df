/*
 * Answers the picker's questions about the desktop by handing each to the window guard or the
 * screen module. The object keeps no state, so every answer is asked for anew at the call.
 */
#include "picker/pick_screen.h"

#include "screen/screen_capture.h"
#include "window_guard/window_at_point.h"
#include "window_guard/window_guard.h"

namespace velto::picker {
namespace {

class DesktopPickScreen final : public PickScreen {
 public:
  std::optional<window_guard::WindowGuardSpec> window_at(std::int32_t x, std::int32_t y) override {
    return window_guard::window_at_point(x, y);
  }
  std::optional<screen::MonitorInfo> monitor_at(std::int32_t x, std::int32_t y) override {
    return screen::monitor_at_point(platform::Point{x, y});
  }
  std::optional<platform::Point> client_origin(std::uint64_t hwnd) override {
    return window_guard::system_windows().client_to_screen(hwnd, platform::Point{0, 0});
  }
  std::optional<std::string> capture(std::int32_t x, std::int32_t y, std::int32_t width,
                                     std::int32_t height) override {
    const platform::Hwnd desktop = screen::desktop_window();
    // Handle 0 counts as no desktop window, and the capture is not tried.
    if (desktop == 0) return std::nullopt;
    auto captured = screen::capture_to_png(screen::CaptureTarget{desktop, std::nullopt}, screen::CaptureArea{x, y, width, height});
    // The reason is dropped here: the picker then returns its result without an image reference or
    // origin, and the pick itself still succeeds.
    if (!captured) return std::nullopt;
    return captured->path;
  }
};

}  // namespace

std::shared_ptr<PickScreen> default_pick_screen() { return std::make_shared<DesktopPickScreen>(); }

}  // namespace velto::picker
