// The questions of the Windows interface as values, so that many can be handed over at once and
// answered together (Windows::answer_together), and their answers.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/types.h"

namespace velto::platform {

// One question of the Windows interface with its arguments (hwnd and point where the call takes them).
struct WindowQuestion {
  enum class Kind : std::uint8_t {
    EnumWindows,
    IsWindow,
    ProcessId,
    ClassName,
    WindowText,
    IsVisible,
    IsIconic,
    Foreground,
    WindowRect,
    ClientRect,
    ClientToScreen,
    WindowFromPoint,
    RootOwner,
    DesktopWindow,
  };
  WindowQuestion(Kind kind, Hwnd hwnd = 0, Point point = {}) : kind(kind), hwnd(hwnd), point(point) {}

  Kind kind;
  Hwnd hwnd;
  Point point;

  friend auto operator<=>(const WindowQuestion& a, const WindowQuestion& b) {
    return std::tie(a.kind, a.hwnd, a.point.x, a.point.y) <=> std::tie(b.kind, b.hwnd, b.point.x, b.point.y);
  }
  friend bool operator==(const WindowQuestion&, const WindowQuestion&) = default;
};

// The answer in the type the single call returns.
using WindowAnswer = std::variant<bool, std::uint32_t, Hwnd, std::vector<Hwnd>, std::optional<std::string>,
                                  std::optional<Rect>, std::optional<Point>>;
using WindowAnswers = std::map<WindowQuestion, WindowAnswer>;

}  // namespace velto::platform
