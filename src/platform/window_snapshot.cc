/*
 * Answers window questions from a map of kept answers, so that a repeated question gets the same
 * answer without another call to the live windows. The constructor can fill the map in one batch;
 * what the batch lacks is fetched singly through ask_one when first asked, then kept. The query
 * methods only pack their arguments into a WindowQuestion and name the type they expect back. The
 * two calls that change windows empty the map and go to the live object.
 */
#include "platform/window_snapshot.h"

#include <algorithm>

namespace velto::platform {

using Kind = WindowQuestion::Kind;

// An empty map is a valid reply: WindowSnapshot then asks each question singly, so an
// implementation without batching need not override this.
WindowAnswers Windows::answer_together(std::span<const WindowQuestion>) { return {}; }

// The type of the live call's result selects the variant alternative, so it must match the type
// that the WindowSnapshot method names for the same kind.
WindowAnswer ask_one(Windows& windows, const WindowQuestion& q) {
  switch (q.kind) {
    case Kind::EnumWindows: return windows.enum_windows();
    case Kind::IsWindow: return windows.is_window(q.hwnd);
    case Kind::ProcessId: return windows.window_process_id(q.hwnd);
    case Kind::ClassName: return windows.class_name(q.hwnd);
    case Kind::WindowText: return windows.window_text(q.hwnd);
    case Kind::IsVisible: return windows.is_visible(q.hwnd);
    case Kind::IsIconic: return windows.is_iconic(q.hwnd);
    case Kind::Foreground: return windows.foreground_window();
    case Kind::WindowRect: return windows.window_rect(q.hwnd);
    case Kind::ClientRect: return windows.client_rect_on_screen(q.hwnd);
    case Kind::ClientToScreen: return windows.client_to_screen(q.hwnd, q.point);
    case Kind::WindowFromPoint: return windows.window_from_point(q.point);
    case Kind::RootOwner: return windows.root_owner(q.hwnd);
    case Kind::DesktopWindow: return windows.desktop_window();
  }
  // Reached only by a value outside the enumerators. With no default label, compilers can warn
  // when a new Kind has no case.
  return false;
}

// With nothing foreseen the batch call is skipped altogether.
WindowSnapshot::WindowSnapshot(Windows& live, std::span<const WindowQuestion> foreseen)
    : live_(live), answers_(foreseen.empty() ? WindowAnswers{} : live.answer_together(foreseen)) {}

// Looks the question up and asks the live windows only on a miss. Two calls of is_visible(7) share
// the key {IsVisible, 7, (0, 0)}, so the second is served from the map.
template <typename T>
T WindowSnapshot::answer(WindowQuestion question) {
  // Records each distinct question once, in order of first asking, whether or not its answer was
  // already kept.
  if (std::ranges::find(asked_, question) == asked_.end()) asked_.push_back(question);
  auto found = answers_.find(question);
  if (found == answers_.end()) found = answers_.emplace(question, ask_one(live_, question)).first;
  // Throws std::bad_variant_access when the kept answer holds another type than T, so batch
  // answers must use the same types as ask_one.
  return std::get<T>(found->second);
}

std::vector<Hwnd> WindowSnapshot::enum_windows() { return answer<std::vector<Hwnd>>({Kind::EnumWindows}); }
bool WindowSnapshot::is_window(Hwnd hwnd) { return answer<bool>({Kind::IsWindow, hwnd}); }
std::uint32_t WindowSnapshot::window_process_id(Hwnd hwnd) { return answer<std::uint32_t>({Kind::ProcessId, hwnd}); }
std::optional<std::string> WindowSnapshot::class_name(Hwnd hwnd) {
  return answer<std::optional<std::string>>({Kind::ClassName, hwnd});
}
std::optional<std::string> WindowSnapshot::window_text(Hwnd hwnd) {
  return answer<std::optional<std::string>>({Kind::WindowText, hwnd});
}
bool WindowSnapshot::is_visible(Hwnd hwnd) { return answer<bool>({Kind::IsVisible, hwnd}); }
bool WindowSnapshot::is_iconic(Hwnd hwnd) { return answer<bool>({Kind::IsIconic, hwnd}); }
Hwnd WindowSnapshot::foreground_window() { return answer<Hwnd>({Kind::Foreground}); }
std::optional<Rect> WindowSnapshot::window_rect(Hwnd hwnd) { return answer<std::optional<Rect>>({Kind::WindowRect, hwnd}); }
std::optional<Rect> WindowSnapshot::client_rect_on_screen(Hwnd hwnd) {
  return answer<std::optional<Rect>>({Kind::ClientRect, hwnd});
}
std::optional<Point> WindowSnapshot::client_to_screen(Hwnd hwnd, Point client) {
  return answer<std::optional<Point>>({Kind::ClientToScreen, hwnd, client});
}
// The window is left 0 because only the point matters; each distinct point gets its own entry.
Hwnd WindowSnapshot::window_from_point(Point screen) { return answer<Hwnd>({Kind::WindowFromPoint, 0, screen}); }
Hwnd WindowSnapshot::root_owner(Hwnd hwnd) { return answer<Hwnd>({Kind::RootOwner, hwnd}); }
Hwnd WindowSnapshot::desktop_window() { return answer<Hwnd>({Kind::DesktopWindow}); }

// A change makes every kept answer doubtful; the next question asks the live windows again.
bool WindowSnapshot::set_foreground_window(Hwnd hwnd) {
  // Only the answers go; asked_ keeps its record of questions.
  answers_.clear();
  return live_.set_foreground_window(hwnd);
}

// Drops the answers about every window, not just this one, since a restored window can also change
// what lies at a point.
bool WindowSnapshot::restore_window(Hwnd hwnd) {
  answers_.clear();
  return live_.restore_window(hwnd);
}

}  // namespace velto::platform
