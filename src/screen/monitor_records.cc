/*
 * Turns the platform's monitor handles into records and looks them up by point or device name.
 * monitor_info builds a single record, and list_monitors calls it for each enumerated handle and
 * numbers the results. Both lookups go through that list, so their indexes agree with its
 * numbering. The overloads without a Monitors argument use the shared system_monitors().
 */
#include "screen/monitor_records.h"

#include <cmath>
#include <limits>

#include "screen/dpi_awareness.h"

namespace velto::screen {
namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";
constexpr float kBaseDpi = 96.0f;
constexpr float kMinimumDivisor = 0.01f;

// The range checks must precede the cast, because converting an out-of-range float to an integer
// is undefined. The upper test uses 2^31, which a float holds exactly, unlike the largest 32-bit
// integer. For example, 1920 / 1.5 gives 1280.
std::int32_t logical(std::int32_t value, float divisor) {
  float scaled = std::round(static_cast<float>(value) / divisor);
  if (std::isnan(scaled)) return 0;
  if (scaled >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (scaled < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(scaled);
}

// Right and bottom are exclusive edges here: left 1920 and right 4480 give x 1920 and width 2560.
MonitorBounds bounds_of(const platform::Rect& rect) {
  return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

const json_record::Schema<MonitorBounds>& describe(json_record::Tag<MonitorBounds>) {
  using B = MonitorBounds;
  // Built on the first call and kept, so the returned reference stays valid for later callers.
  static const auto schema = json_record::Schema<B>("MonitorBounds")
                                 .required("x", &B::x)
                                 .required("y", &B::y)
                                 .required("width", &B::width)
                                 .required("height", &B::height);
  return schema;
}

const json_record::Schema<MonitorInfo>& describe(json_record::Tag<MonitorInfo>) {
  using M = MonitorInfo;
  static const auto schema = json_record::Schema<M>("MonitorInfo")
                                 .required("id", &M::id)
                                 .required("name", &M::name)
                                 .required("device", &M::device)
                                 .required("index", &M::index)
                                 .required("scaleFactor", &M::scale_factor)
                                 .required("isPrimary", &M::is_primary)
                                 .required("dpiAware", &M::dpi_aware)
                                 .required("boundsPhysical", &M::bounds_physical)
                                 .required("boundsLogical", &M::bounds_logical);
  return schema;
}

std::uint32_t fnv1a32(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  // Reading bytes as unsigned char stops values from 0x80 up being sign-extended into the high
  // bits of the hash.
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return hash;
}

std::string monitor_name(std::string_view device) {
  while (device.starts_with(kDevicePrefix)) device.remove_prefix(kDevicePrefix.size());
  return std::string(device);
}

MonitorBounds logical_bounds(const MonitorBounds& physical, float scale_factor) {
  // NaN needs its own test because std::max would return it unchanged. Zero and negative scales
  // end up at the minimum, so 100 becomes 10000 instead of dividing by zero.
  float divisor = std::isnan(scale_factor) ? kMinimumDivisor : std::max(scale_factor, kMinimumDivisor);
  return {logical(physical.x, divisor), logical(physical.y, divisor), logical(physical.width, divisor),
          logical(physical.height, divisor)};
}

float scale_factor_for(platform::Monitors& monitors, platform::Hmonitor monitor) {
  // A missing DPI and a DPI of 0 take the same fallback. A reading of 144 gives 1.5.
  std::uint32_t dpi = monitors.dpi_for_monitor(monitor).value_or(0);
  if (dpi == 0) dpi = monitors.dpi_for_system();
  if (dpi == 0) return 1.0f;
  return static_cast<float>(dpi) / kBaseDpi;
}

std::optional<MonitorInfo> monitor_info(platform::Monitors& monitors, platform::Hmonitor monitor, std::uint32_t index,
                                        bool dpi_aware) {
  auto system = monitors.monitor_info(monitor);
  if (!system) return std::nullopt;
  MonitorInfo info;
  info.device = system->device;
  info.name = monitor_name(info.device);
  // Hashed from the full device string, not the shortened name, so the id does not depend on
  // enumeration order.
  info.id = fnv1a32(info.device);
  info.index = index;
  info.scale_factor = scale_factor_for(monitors, monitor);
  info.is_primary = system->primary;
  info.dpi_aware = dpi_aware;
  info.bounds_physical = bounds_of(system->monitor);
  // Needs the physical bounds and the scale factor set above.
  info.bounds_logical = logical_bounds(info.bounds_physical, info.scale_factor);
  return info;
}

std::vector<MonitorInfo> list_monitors(platform::Monitors& monitors) {
  // Read once so that the records of one list agree on the flag.
  bool aware = process_dpi_aware();
  std::vector<MonitorInfo> result;
  auto handles = monitors.enum_display_monitors();
  for (std::size_t i = 0; i < handles.size(); ++i) {
    // The index comes from the handle's position, not the result's size: if the second of three is
    // unreadable, the list holds 1 and 3.
    if (auto info = monitor_info(monitors, handles[i].handle, static_cast<std::uint32_t>(i + 1), aware)) {
      result.push_back(std::move(*info));
    }
  }
  return result;
}

std::vector<MonitorInfo> list_monitors() { return list_monitors(system_monitors()); }

std::optional<MonitorInfo> monitor_at_point(platform::Monitors& monitors, platform::Point point) {
  bool aware = process_dpi_aware();
  auto handle = monitors.monitor_from_point(point);
  if (!handle) return std::nullopt;
  // Index 0 stands until the enumeration below finds the same device; it remains if the monitor is
  // not listed there.
  auto info = monitor_info(monitors, *handle, 0, aware);
  if (!info) return std::nullopt;
  // Matched by device name, and the first match wins if names repeat.
  for (const auto& listed : list_monitors(monitors)) {
    if (listed.device == info->device) {
      info->index = listed.index;
      break;
    }
  }
  return info;
}

std::optional<MonitorInfo> monitor_at_point(platform::Point point) { return monitor_at_point(system_monitors(), point); }

std::optional<MonitorInfo> monitor_by_device(platform::Monitors& monitors, std::string_view device) {
  // Compares the full device string, so a name shortened by monitor_name may not match. The list
  // is a temporary, so the record can be moved out.
  for (auto& info : list_monitors(monitors)) {
    if (info.device == device) return std::move(info);
  }
  return std::nullopt;
}

std::optional<MonitorInfo> monitor_by_device(std::string_view device) {
  return monitor_by_device(system_monitors(), device);
}

std::string list_screens() {
  json_record::TextWriter out(json_record::Layout::compact);
  out.begin_array();
  // With no readable monitors the loop writes nothing and the array stays empty.
  for (const auto& info : list_monitors()) json_record::write(out, info);
  out.end_array();
  return out.take();
}

platform::Monitors& system_monitors() {
  // The static pointer shares ownership for the rest of the process, which keeps the returned
  // reference valid between calls.
  static const std::shared_ptr<platform::Monitors> monitors = platform::default_monitors();
  return *monitors;
}

}  // namespace velto::screen
