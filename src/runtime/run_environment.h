// What a run needs from the world outside its own logic: the tools it calls, time and sleep, the
// cursor, the window rectangle, the desktop window, the DPI and the folders of template files.
// system_environment() gives the real ones around the tools that main hands it; tests give scripted
// tools and a virtual clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/types.h"
#include "screen/screen_capture.h"
#include "tools/tool_registry.h"
#include "window_guard/window_selector.h"

namespace velto::runtime {

using tools::RegistryMaker;

struct RunEnvironment {
  using Clock = std::chrono::steady_clock;

  RegistryMaker make_registry;
  std::function<Clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // GetCursorPos; nullopt when it cannot be read.
  std::function<std::optional<platform::Point>()> cursor;
  // GetWindowRect with the capture service's errors.
  std::function<std::expected<screen::WindowRect, std::string>(std::uint64_t hwnd)> window_rect;
  // GetDesktopWindow; 0 when there is none.
  std::function<std::uint64_t()> desktop_window;
  // The process id of a window, 0 when unknown.
  std::function<std::uint32_t(std::uint64_t hwnd)> window_pid;
  // GetDpiForSystem.
  std::function<std::uint32_t()> system_dpi;
  // The application's template folder, when set.
  std::function<std::optional<std::filesystem::path>()> template_root;
  // The private folder of scaled template copies (not created by the getter).
  std::function<std::expected<std::filesystem::path, std::string>()> scaled_template_dir;
};

// The X display, the tools of `make_registry` and the steady clock.
RunEnvironment system_environment(RegistryMaker make_registry);

}  // namespace velto::runtime
