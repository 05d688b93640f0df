// The program's model of the display monitors (`MonitorInfo`): device name and its hash, 1-based
// position, DPI scale, and the monitor rectangle in physical and logical pixels. Device names are
// the display server's monitor names (XRandR, e.g. "DP-1", or "screen" on a server without outputs).
// Every query builds fresh records; nothing is cached, no query fails (absence is nullopt).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display_monitors.h"
#include "platform/types.h"
#include "json_record/record.h"

namespace velto::screen {

struct MonitorBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const MonitorBounds&) const = default;
};

struct MonitorInfo {
  std::uint32_t id = 0;       // fnv1a32 of device
  std::string name;           // device without leading "\\.\" prefixes
  std::string device;
  std::uint32_t index = 0;    // 1-based enumeration position; 0 when not found in the enumeration
  float scale_factor = 1.0f;  // effective DPI / 96
  bool is_primary = false;
  bool dpi_aware = false;
  MonitorBounds bounds_physical;
  MonitorBounds bounds_logical;
  bool operator==(const MonitorInfo&) const = default;
};

// JSON (written only): {"id","name","device","index","scaleFactor","isPrimary","dpiAware",
// "boundsPhysical","boundsLogical"}, bounds as {"x","y","width","height"}.
const json_record::Schema<MonitorBounds>& describe(json_record::Tag<MonitorBounds>);
const json_record::Schema<MonitorInfo>& describe(json_record::Tag<MonitorInfo>);

// FNV-1a 32 over the bytes of `text`.
std::uint32_t fnv1a32(std::string_view text);

// `device` with every leading "\\.\" removed.
std::string monitor_name(std::string_view device);

// Each physical value (as a float) divided by max(scale, 0.01) (0.01 also for NaN), rounded half
// away from zero and saturated to 32 bits (NaN gives 0).
MonitorBounds logical_bounds(const MonitorBounds& physical, float scale_factor);

// DPI / 96 from the monitor's effective DPI, else the system DPI, else 1.0.
float scale_factor_for(platform::Monitors& monitors, platform::Hmonitor monitor);

// The record of one monitor; nullopt when its information cannot be read.
std::optional<MonitorInfo> monitor_info(platform::Monitors& monitors, platform::Hmonitor monitor, std::uint32_t index,
                                        bool dpi_aware);

// Every monitor in enumeration order; an unreadable one is left out but keeps its index.
std::vector<MonitorInfo> list_monitors(platform::Monitors& monitors);
std::vector<MonitorInfo> list_monitors();

// The monitor holding the point, or the nearest one, with its index from the enumeration.
std::optional<MonitorInfo> monitor_at_point(platform::Monitors& monitors, platform::Point point);
std::optional<MonitorInfo> monitor_at_point(platform::Point point);

// The monitor whose device equals `device` byte for byte.
std::optional<MonitorInfo> monitor_by_device(platform::Monitors& monitors, std::string_view device);
std::optional<MonitorInfo> monitor_by_device(std::string_view device);

// The body of the command `list_screens`: the JSON array text of list_monitors().
std::string list_screens();

// The monitors of the process's X display, made once.
platform::Monitors& system_monitors();

}  // namespace velto::screen
