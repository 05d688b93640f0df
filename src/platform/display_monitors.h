// Display monitors and their DPI: the stand-in for EnumDisplayMonitors, GetMonitorInfoW,
// MonitorFromPoint, GetDpiForMonitor, GetDpiForSystem and the DPI-awareness declaration.
// Monitors come from XRandR; the DPI from the Xft.dpi resource (96 when it is not set).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace velto::platform {

// A monitor handle (HMONITOR): valid until the monitor layout changes.
using Hmonitor = std::uint64_t;

// What GetMonitorInfoW reports.
struct MonitorInfo {
  Hmonitor handle = 0;
  std::string device;  // the output's name as the display server reports it, e.g. "DP-1" or "screen"
  Rect monitor;        // the whole monitor
  Rect work;           // the monitor minus panels and docks (the window manager's work area)
  bool primary = false;
};

inline constexpr std::uint32_t kDefaultDpi = 96;

class Monitors {
 public:
  virtual ~Monitors() = default;

  // Every monitor, in the display server's order. Exactly one is primary: the one the server marks,
  // else the one holding the screen origin, else the first.
  virtual std::vector<MonitorInfo> enum_display_monitors() = 0;

  // GetMonitorInfoW: nullopt when the handle no longer names a monitor.
  virtual std::optional<MonitorInfo> monitor_info(Hmonitor monitor) = 0;

  // MonitorFromPoint with MONITOR_DEFAULTTONEAREST: the monitor holding the point, else the nearest;
  // nullopt only when there is no monitor at all.
  virtual std::optional<Hmonitor> monitor_from_point(Point point) = 0;

  // GetDpiForMonitor (effective DPI) and GetDpiForSystem: one desktop-wide value here.
  virtual std::optional<std::uint32_t> dpi_for_monitor(Hmonitor monitor) = 0;
  virtual std::uint32_t dpi_for_system() = 0;
};

// Declaring per-monitor DPI awareness. X applications always see physical pixels, so there is
// nothing to switch; it reports success, as the declaration does on Windows.
bool set_process_dpi_awareness_per_monitor();

std::shared_ptr<Monitors> default_monitors();
std::shared_ptr<Monitors> monitors_on_display(std::string_view display_name);

}  // namespace velto::platform
