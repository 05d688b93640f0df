#include "platform/x11/window_under_pointer.h"

#include "platform/x11/properties.h"

namespace velto::platform::x11 {
namespace {

// As deep as window_from_point looks.
constexpr int kMaxDepth = 32;
// Windows kept at most; beyond it everything kept is dropped, and asked again when needed.
constexpr std::size_t kKeptAtMost = 512;
// A change of WM_STATE comes as PropertyNotify; a destroyed window's id may name another later.
constexpr long kKeptMask = PropertyChangeMask | StructureNotifyMask;

}  // namespace

Hwnd WindowUnderPointer::find(Connection& c, Point point, Window top, Window inside) {
  if (point.x < 0 || point.y < 0 || point.x >= c.screen_width() || point.y >= c.screen_height()) return 0;
  if (top == None) return 0;
  Display* d = c.display();
  Window current = top;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    const auto is_managed = managed(c, current);
    if (!is_managed) break;
    if (*is_managed) return current;
    if (depth + 1 == kMaxDepth) break;
    if (depth == 0 && inside != None) {
      current = inside;
      continue;
    }
    ErrorTrap trap(d);
    int x = 0, y = 0;
    Window child = 0;
    if (XTranslateCoordinates(d, c.root(), current, point.x, point.y, &x, &y, &child) == 0 || trap.failed() ||
        child == None) {
      break;
    }
    current = child;
  }
  return top;
}

std::optional<bool> WindowUnderPointer::managed(Connection& c, Window window) {
  if (auto found = managed_.find(window); found != managed_.end()) return found->second;
  // Selected before the property is read: a change after the reading is then always reported.
  XSelectInput(c.display(), window, kKeptMask);
  const auto has = has_property(c.display(), window, c.atoms().wm_state);
  if (!has) return has;  // gone: nothing is kept, its selection went with it
  if (managed_.size() >= kKeptAtMost) managed_.clear();
  managed_.emplace(window, *has);
  return has;
}

void WindowUnderPointer::handle(Connection& c, const XEvent& event) {
  if (event.type == PropertyNotify && event.xproperty.atom == c.atoms().wm_state) {
    managed_.erase(event.xproperty.window);
  } else if (event.type == DestroyNotify) {
    managed_.erase(event.xdestroywindow.window);
  }
}

long WindowUnderPointer::mask_for(Window window) const { return managed_.contains(window) ? kKeptMask : NoEventMask; }

}  // namespace velto::platform::x11
