/*
 * Locates another program's window from a selector and then activates, tests or measures it. The
 * operations all start with find_target_window, which tries the selector's cache pair first and
 * otherwise walks the window list through enum_windows_proc, collecting the result in a
 * SearchState. The selector is taken as const, so a newly found window is not written back to its
 * cache pair; a caller that wants the shortcut next time must fill it in. SystemWindowGuard only
 * forwards to the free functions.
 */
#include "window_guard/window_guard.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "logger/dispatch.h"
#include "logger/field.h"
#include "window_guard/selector_text.h"

namespace velto::window_guard {
namespace {

using namespace std::chrono_literals;
using platform::Hwnd;

// The class and title reads hold 256 UTF-16 units with the terminator: at most 255 take part.
constexpr std::size_t kTextUnits = 255;
// Together with kActivationWait this bounds a failing activation to roughly 3 x 50 = 150 ms of
// waiting, as there is no extra pause between tries.
constexpr int kActivationTries = 3;
constexpr auto kActivationWait = 50ms;
// The window manager acts on an activation request asynchronously (usually within a few ms): the
// check after each request polls at this pace for up to kActivationWait instead of sleeping blind.
constexpr auto kActivationPoll = 2ms;

constexpr std::string_view kActivatedMessage = "window guard: activated window after retry";
constexpr std::string_view kActivationFailedMessage = "window guard: failed to activate window";

// One diagnostic line, written in one call so that lines of concurrent searches do not interleave.
// Nothing here can fail an operation: a closed standard output just loses the line.
void print_line(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed at once, because standard output is normally fully buffered when it is not a terminal
  // and the lines would show up late.
  std::fflush(stdout);
}

// What one search carries through the enumeration; never shared between searches.
struct SearchState {
  std::string target_name;  // lower-cased executable file name
  // The best window so far: the first whose class matches, until one that also matches the title
  // replaces it.
  std::optional<Hwnd> candidate;
  // Set together with a title match, after which the candidate is final.
  bool done = false;
};

// The enumeration callback: false stops the enumeration.
bool enum_windows_proc(platform::Windows& windows, Hwnd window, const WindowGuardSpec& selector, SearchState& state) {
  if (state.done) return false;
  // A window can close while the list is being walked; such a window is skipped and the search
  // goes on.
  if (!windows.is_window(window)) return true;
  std::uint32_t pid = windows.window_process_id(window);
  if (pid == 0) return true;
  auto image = platform::process_image_path(pid);
  // A process whose image cannot be read is passed over, not treated as a failed search.
  if (!image) return true;
  // Only file names are compared, so directories play no part: a selector for "C:/Apps/Tool.exe"
  // and an image "/opt/TOOL.EXE" both reduce to "tool.exe".
  if (unicode_lower(exe_basename(*image)) != state.target_name) return true;
  // A class or title that cannot be read becomes "", which passes only when the selector has no
  // filter for it.
  std::string class_name = truncate_utf16_units(windows.class_name(window).value_or(""), kTextUnits);
  std::string title = truncate_utf16_units(windows.window_text(window).value_or(""), kTextUnits);
  if (!filter_matches(selector.class_name, class_name)) return true;
  // Printed before the title is tested, so one search may report several windows, including ones
  // that are not returned.
  print_line("[WindowGuard] 找到匹配窗口: hwnd=" + std::to_string(static_cast<std::int64_t>(window)) +
             ", PID=" + std::to_string(pid));
  // Without a title filter this holds for the first window that gets here, and the search ends
  // with it.
  if (filter_matches(selector.title, title)) {
    state.candidate = window;
    state.done = true;
    return false;
  }
  // Keeps the topmost class match as a fallback. With title filter "main" and windows titled "Log"
  // and then "Main", "Log" is held first and "Main" replaces it; were there no "Main", "Log" would
  // be returned.
  if (!state.candidate) state.candidate = window;
  return true;
}

void log_activation(logger::Level level, std::string_view message, int attempts, Hwnd hwnd,
                    const WindowGuardSpec& selector) {
  std::vector<logger::Field> fields{
      {"message", logger::Shown{message}},
      {"event", logger::Text{"window_guard"}},
      {"attempts", static_cast<std::int64_t>(attempts)},
      {"hwnd", static_cast<std::uint64_t>(hwnd)},
      {"exe", logger::Text{selector.exe}},
  };
  // Absent filters are left out of the record, so a missing key means that the selector did not
  // restrict that property.
  if (selector.class_name) fields.push_back({"class", logger::Text{*selector.class_name}});
  if (selector.title) fields.push_back({"title", logger::Text{*selector.title}});
  logger::log(level, kLogTarget, fields);
}

// Whether `window` becomes the active window within kActivationWait.
bool comes_to_front(platform::Windows& windows, Hwnd window) {
  // A steady clock keeps the wait bounded even if the system time is changed meanwhile.
  auto deadline = std::chrono::steady_clock::now() + kActivationWait;
  while (true) {
    // Checked before the deadline, so the window is looked at at least once and once more after
    // the last sleep.
    if (windows.foreground_window() == window) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kActivationPoll);
  }
}

// Adapts the free functions to the WindowGuard interface, holding nothing but the windows they
// work on.
class SystemWindowGuard final : public WindowGuard {
 public:
  explicit SystemWindowGuard(std::shared_ptr<platform::Windows> windows) : windows_(std::move(windows)) {}

  std::expected<GuardedWindow, WindowGuardError> ensure_foreground(const WindowGuardSpec& selector) const override {
    // The namespace must be written out: inside the class the plain name finds this member, which
    // hides the free function of the same name.
    return window_guard::ensure_foreground(windows(), selector);
  }
  std::expected<void, WindowGuardError> is_foreground(const WindowGuardSpec& selector) const override {
    return window_guard::is_foreground(windows(), selector);
  }
  std::expected<void, WindowGuardError> is_under_point(const WindowGuardSpec& selector,
                                                       platform::Point point) const override {
    return window_guard::is_under_point(windows(), selector, point);
  }

 private:
  // Resolved on each call, so a guard made without windows does not touch the process's display
  // until an operation runs.
  platform::Windows& windows() const { return windows_ ? *windows_ : system_windows(); }
  // Null selects system_windows(); otherwise the guard shares ownership, which keeps the windows
  // alive as long as it exists.
  std::shared_ptr<platform::Windows> windows_;
};

}  // namespace

std::string_view error_code(WindowGuardError error) {
  switch (error) {
    case WindowGuardError::WindowNotFound: return "WINDOW_NOT_FOUND";
    case WindowGuardError::NotForeground: return "NOT_FOREGROUND";
    case WindowGuardError::ActivateFailed: return "ACTIVATE_FAILED";
    case WindowGuardError::Unsupported: return "UNSUPPORTED";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new error is left out.
  return "UNSUPPORTED";
}

platform::Windows& system_windows() {
  // Made on first use, with initialisation that is thread-safe by the language rules. The static
  // pointer keeps the object alive, so returned references stay valid while the program runs.
  static const std::shared_ptr<platform::Windows> windows = platform::default_windows();
  return *windows;
}

// Only the cache pair, the executable and the class and title filters decide the result;
// selector.hwnd and selector.pid are not consulted.
std::optional<Hwnd> find_target_window(platform::Windows& windows, const WindowGuardSpec& selector) {
  if (selector.cache_hwnd && selector.cache_pid) {
    Hwnd cached = *selector.cache_hwnd;
    // A handle can be reused after its window closes, so being a live window is not enough: the
    // owning process must be the cached one too.
    if (windows.is_window(cached) && windows.window_process_id(cached) == *selector.cache_pid) {
      print_line("[WindowGuard] 缓存命中，直接使用窗口hwnd=" + std::to_string(cached));
      return cached;
    }
    // A stale cache is not an error; the full search below takes over.
    print_line("[WindowGuard] 缓存失效，重新查找窗口");
  }
  print_line("[WindowGuard] 精确查找窗口: exe='" + selector.exe + "'");
  SearchState state;
  // The selector may hold a full path or a bare file name; both lead to the same target name.
  std::string target_name = exe_basename(selector.exe);
  print_line("[WindowGuard] 使用精确匹配: " + target_name);
  state.target_name = unicode_lower(target_name);
  // An empty name matches no process image: every executable has a file name.
  if (!state.target_name.empty()) {
    // The order of this list decides between several matching windows, since the first suitable
    // one wins.
    for (Hwnd window : windows.enum_windows()) {
      if (!enum_windows_proc(windows, window, selector, state)) break;
    }
  }
  print_line(state.candidate ? "[WindowGuard] 查找成功" : "[WindowGuard] 查找失败");
  return state.candidate;
}

std::optional<Hwnd> find_target_window(const WindowGuardSpec& selector) {
  return find_target_window(system_windows(), selector);
}

std::expected<GuardedWindow, WindowGuardError> ensure_foreground(platform::Windows& windows,
                                                                 const WindowGuardSpec& selector) {
  auto found = find_target_window(windows, selector);
  if (!found) return std::unexpected(WindowGuardError::WindowNotFound);
  Hwnd window = *found;
  // The process id is read from the window itself, as the selector's own pid may be absent or out
  // of date.
  GuardedWindow guarded{window, windows.window_process_id(window)};
  // Done before the foreground test, so a minimised window is restored even if it already counts
  // as active.
  if (windows.is_iconic(window)) windows.restore_window(window);
  // No request was needed, so nothing is logged on this path.
  if (windows.foreground_window() == window) return guarded;
  for (int attempt = 1; attempt <= kActivationTries; ++attempt) {
    windows.set_foreground_window(window);
    // Success is judged by what is actually in front, and each try gets its own full waiting time.
    if (comes_to_front(windows, window)) {
      // `attempt` counts requests, so 1 means that the first one was enough.
      log_activation(logger::Level::Info, kActivatedMessage, attempt, window, selector);
      return guarded;
    }
  }
  log_activation(logger::Level::Warn, kActivationFailedMessage, kActivationTries, window, selector);
  return std::unexpected(WindowGuardError::ActivateFailed);
}

std::expected<GuardedWindow, WindowGuardError> ensure_foreground(const WindowGuardSpec& selector) {
  return ensure_foreground(system_windows(), selector);
}

std::expected<void, WindowGuardError> is_foreground(platform::Windows& windows, const WindowGuardSpec& selector) {
  auto found = find_target_window(windows, selector);
  if (!found) return std::unexpected(WindowGuardError::WindowNotFound);
  // Unlike ensure_foreground, a mismatch is only reported: nothing is restored or activated.
  if (windows.foreground_window() != *found) return std::unexpected(WindowGuardError::NotForeground);
  return {};
}

std::expected<void, WindowGuardError> is_foreground(const WindowGuardSpec& selector) {
  return is_foreground(system_windows(), selector);
}

std::expected<void, WindowGuardError> is_under_point(platform::Windows& windows, const WindowGuardSpec& selector,
                                                     platform::Point point) {
  auto found = find_target_window(windows, selector);
  if (!found) return std::unexpected(WindowGuardError::WindowNotFound);
  // A point with no window yields 0, which differs from the window found, so it is reported as
  // NotForeground too.
  if (windows.window_from_point(point) != *found) return std::unexpected(WindowGuardError::NotForeground);
  return {};
}

std::expected<platform::Rect, WindowGuardError> window_rect(platform::Windows& windows,
                                                            const WindowGuardSpec& selector) {
  auto found = find_target_window(windows, selector);
  if (!found) return std::unexpected(WindowGuardError::WindowNotFound);
  auto rect = windows.window_rect(*found);
  // The window was found a moment ago but can close before it is measured; callers see the same
  // error as if it had never been found.
  if (!rect) return std::unexpected(WindowGuardError::WindowNotFound);
  return *rect;
}

std::expected<platform::Rect, WindowGuardError> window_rect(const WindowGuardSpec& selector) {
  return window_rect(system_windows(), selector);
}

std::expected<platform::Point, WindowGuardError> client_to_screen(platform::Windows& windows,
                                                                  const WindowGuardSpec& selector, std::int32_t x,
                                                                  std::int32_t y) {
  auto found = find_target_window(windows, selector);
  if (!found) return std::unexpected(WindowGuardError::WindowNotFound);
  auto point = windows.client_to_screen(*found, {x, y});
  // A failed conversion is folded into the same error as a failed search.
  if (!point) return std::unexpected(WindowGuardError::WindowNotFound);
  return *point;
}

std::expected<platform::Point, WindowGuardError> client_to_screen(const WindowGuardSpec& selector, std::int32_t x,
                                                                  std::int32_t y) {
  return client_to_screen(system_windows(), selector, x, y);
}

// A null argument is accepted and makes the guard use the process's own windows.
std::shared_ptr<WindowGuard> make_window_guard(std::shared_ptr<platform::Windows> windows) {
  return std::make_shared<SystemWindowGuard>(std::move(windows));
}

}  // namespace velto::window_guard
