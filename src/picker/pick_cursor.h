// The pick cursor: while the target picker waits for a press, the ten standard cursors show a drawn
// crosshair in a circle, so that the user sees that the next left press picks a target; the pick's
// teardown gives the user's cursors back. The cursors are changed through `CursorSystem`, which the
// platform's system cursors (SetSystemCursor / SPI_SETCURSORS stand-in) implement.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velto::picker {

// A cursor picture: width x height pixels 0xAARRGGBB, rows top to bottom, and its hot spot.
struct CursorPicture {
  int width = 0;
  int height = 0;
  int hot_x = 0;
  int hot_y = 0;
  std::vector<std::uint32_t> argb;
};

// The standard cursors that the pick cursor replaces, in this order: arrow, cross, I-beam, hand,
// up arrow, size all, size north-south, size west-east, size NE-SW, size NW-SE.
inline constexpr std::array<std::uint32_t, 10> kPickCursorIds = {32512, 32515, 32513, 32649, 32516,
                                                                 32646, 32645, 32644, 32643, 32642};

inline constexpr std::uint32_t kPickCursorColor = 0xFF3CA657;

// The system-wide cursors as the picker needs them.
class CursorSystem {
 public:
  virtual ~CursorSystem() = default;
  // Shows `picture` for each of the cursors `ids`; an error names why it could not (cursors replaced
  // before it stay replaced).
  virtual std::expected<void, std::string> replace(const CursorPicture& picture,
                                                   std::span<const std::uint32_t> ids) = 0;
  // Gives every standard cursor the user's look again; harmless when nothing was replaced.
  virtual void restore() = 0;
};

// 28 x 28, hot spot (16, 16): opaque kPickCursorColor where 6.5 <= d <= 8.25 (the circle) or
// d <= 11.5 within 1.1 of a centre line (the arms), d the single-precision distance of the pixel from
// (13.5, 13.5); fully transparent elsewhere.
CursorPicture pick_cursor_picture();

// on: replaces the ten cursors by the pick cursor; a failure is logged as a WARN event
// ("pick_cursor", "failed to init pick cursor", error) and the pick goes on. off: restores them.
void set_pick_cursor(CursorSystem& cursors, bool on);

}  // namespace velto::picker
