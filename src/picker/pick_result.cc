/*
 * Maps the pick's records to their JSON fields and works out which rectangle to capture around a
 * press. The rectangle's edges are 64-bit until the result is filled in, so a press near the ends
 * of the 32-bit range cannot wrap.
 */
#include "picker/pick_result.h"

#include <algorithm>
#include <limits>

namespace velto::picker {
namespace {

// Stops at the nearer end of the 32-bit range: a press at -2147483640 less 32 gives -2147483648,
// not a large positive number.
std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

constexpr std::int64_t kSnapshotHalf = 32;

}  // namespace

const json_record::Schema<ImageOrigin>& describe(json_record::Tag<ImageOrigin>) {
  // Built on the first call and kept, so the returned reference stays valid for later callers.
  static const auto schema =
      json_record::Schema<ImageOrigin>("ImageOrigin").required("x", &ImageOrigin::x).required("y", &ImageOrigin::y);
  return schema;
}

const json_record::Schema<PickResult>& describe(json_record::Tag<PickResult>) {
  static const auto schema = json_record::Schema<PickResult>("PickResult")
                                 .required("x", &PickResult::x)
                                 .required("y", &PickResult::y)
                                 .required("targetMeta", &PickResult::target_meta)
                                 .optional("windowGuard", &PickResult::window_guard).omit_empty()
                                 .optional("screenX", &PickResult::screen_x).omit_empty()
                                 .optional("screenY", &PickResult::screen_y).omit_empty()
                                 .optional("imageRef", &PickResult::image_ref).omit_empty()
                                 .optional("imageOrigin", &PickResult::image_origin).omit_empty();
  return schema;
}

std::optional<screen::CaptureArea> snapshot_area(std::int32_t x, std::int32_t y,
                                                 const std::optional<screen::MonitorInfo>& monitor) {
  if (!monitor) {
    return screen::CaptureArea{saturate(x - kSnapshotHalf), saturate(y - kSnapshotHalf), 2 * kSnapshotHalf,
                               2 * kSnapshotHalf};
  }
  const screen::MonitorBounds& b = monitor->bounds_physical;
  // The right and bottom edges are exclusive. On a monitor spanning 0 to 1920, a press at x = 1910
  // gives 1878 to 1920: 42 wide, the press no longer in the middle.
  const std::int64_t x0 = std::max<std::int64_t>(b.x, x - kSnapshotHalf);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{b.x} + b.width, x + kSnapshotHalf);
  const std::int64_t y0 = std::max<std::int64_t>(b.y, y - kSnapshotHalf);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{b.y} + b.height, y + kSnapshotHalf);
  // A press can lie outside the monitor when that is only the nearest one: at x = 1952 both edges
  // become 1920.
  if (x1 - x0 <= 0 || y1 - y0 <= 0) return std::nullopt;
  return screen::CaptureArea{saturate(x0), saturate(y0), saturate(x1 - x0), saturate(y1 - y0)};
}

}  // namespace velto::picker
