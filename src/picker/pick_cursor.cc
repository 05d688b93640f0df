/*
 * Draws the crosshair by testing each pixel's distance from the picture's centre, and switches the
 * system cursors between it and the user's own. A failed switch on ends in the log, so the caller
 * goes on the same way in both cases.
 */
#include "picker/pick_cursor.h"

#include <cmath>

#include "logger/dispatch.h"
#include "window_guard/window_at_point.h"

namespace velto::picker {

CursorPicture pick_cursor_picture() {
  constexpr int kSize = 28;
  CursorPicture picture{kSize, kSize, 16, 16, std::vector<std::uint32_t>(kSize * kSize, 0)};
  for (int r = 0; r < kSize; ++r) {
    for (int c = 0; c < kSize; ++c) {
      // The centre of 28 pixels lies between 13 and 14, so the 1.1 limit takes rows 13 and 14 (0.5
      // away) but not 12 or 15 (1.5 away).
      const float dx = static_cast<float>(c) - 13.5f;
      const float dy = static_cast<float>(r) - 13.5f;
      const float d = std::sqrt(dx * dx + dy * dy);
      const bool circle = d >= 6.5f && d <= 8.25f;
      const bool arms = d <= 11.5f && (std::fabs(dy) <= 1.1f || std::fabs(dx) <= 1.1f);
      if (circle || arms) picture.argb[r * kSize + c] = kPickCursorColor;
    }
  }
  return picture;
}

void set_pick_cursor(CursorSystem& cursors, bool on) {
  if (!on) {
    cursors.restore();
    return;
  }
  auto replaced = cursors.replace(pick_cursor_picture(), kPickCursorIds);
  if (!replaced) {
    const logger::Field fields[] = {
        {"message", logger::Shown{"failed to init pick cursor"}},
        {"event", logger::Text{"pick_cursor"}},
        {"error", logger::Text{replaced.error()}},
    };
    logger::log(logger::Level::Warn, window_guard::kPickerLogTarget, fields);
  }
}

}  // namespace velto::picker
