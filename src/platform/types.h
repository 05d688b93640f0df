// Value types shared by every family of the platform layer: window handles, points and rectangles
// in the Windows shapes that stored files and pages rely on. All coordinates are physical screen pixels.
#pragma once

#include <cstdint>

namespace velto::platform {

// A top-level window handle. Here it is the X window id of the client window (the one carrying
// WM_STATE, never the window manager's frame); 0 means "no window".
using Hwnd = std::uint64_t;

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// The Windows RECT: right and bottom are exclusive.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace velto::platform
