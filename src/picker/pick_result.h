// The answer of a pick (`PickResult`) and how it is made from the press: the point (relative to the
// window's client area when the pick is window-anchored), the monitor facts, the window's selector,
// and the optional snapshot around the press.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/mode_state.h"
#include "window_guard/window_selector.h"
#include "json_record/record.h"
#include "screen/capture_name.h"
#include "screen/monitor_records.h"

namespace velto::picker {

struct ImageOrigin {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ImageOrigin&) const = default;
};

struct PickResult {
  std::int32_t x = 0;
  std::int32_t y = 0;
  config::TargetMeta target_meta;
  std::optional<window_guard::WindowGuardSpec> window_guard;
  std::optional<std::int32_t> screen_x;
  std::optional<std::int32_t> screen_y;
  std::optional<std::string> image_ref;
  std::optional<ImageOrigin> image_origin;
  bool operator==(const PickResult&) const = default;
};

// {"x","y","targetMeta","windowGuard","screenX","screenY","imageRef","imageOrigin"} in this order;
// absent optional fields are left out.
const json_record::Schema<ImageOrigin>& describe(json_record::Tag<ImageOrigin>);
const json_record::Schema<PickResult>& describe(json_record::Tag<PickResult>);

// The desktop rectangle of the snapshot around a press: 64 x 64 centred on it, cut to the monitor's
// physical bounds; without a monitor uncut. Nothing when the cut leaves no pixel.
std::optional<screen::CaptureArea> snapshot_area(std::int32_t x, std::int32_t y,
                                                 const std::optional<screen::MonitorInfo>& monitor);

}  // namespace velto::picker
