/*
 * Builds a selector from whatever window lies at a screen point, the reverse of the search in the
 * window guard. The point gives a window, the window a process, and the process an executable
 * path; a failure at one of these steps ends in nullopt. Title and class are optional extras that
 * cannot make the lookup fail.
 */
#include "window_guard/window_at_point.h"

#include <vector>

#include "logger/dispatch.h"
#include "logger/field.h"
#include "json_record/record.h"
#include "window_guard/selector_text.h"
#include "window_guard/window_guard.h"

namespace velto::window_guard {
namespace {

// The class read holds 256 UTF-16 units with the terminator.
constexpr std::size_t kClassUnits = 255;

void log_unresolved_exe(platform::Hwnd root, std::uint32_t pid) {
  std::vector<logger::Field> fields{
      {"message", logger::Shown{"failed to resolve window exe path"}},
      {"event", logger::Text{"window_guard"}},
      {"hwnd", static_cast<std::uint64_t>(root)},
      {"pid", static_cast<std::uint64_t>(pid)},
  };
  logger::log(logger::Level::Warn, kPickerLogTarget, fields);
}

// A text that takes part only when it is non-empty and valid UTF-8.
std::optional<std::string> strict_text(std::optional<std::string> text) {
  // Dropping an empty text matters for later matching: filter_matches lets an absent filter match
  // everything but an empty one nothing.
  if (!text || text->empty() || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<window_guard::WindowGuardSpec> window_at_point(platform::Windows& windows, std::int32_t x, std::int32_t y) {
  platform::Hwnd window = windows.window_from_point({x, y});
  if (window == 0) return std::nullopt;
  // The platform already answers the top-level window, which is its own root.
  platform::Hwnd root = window;
  std::uint32_t pid = windows.window_process_id(root);
  if (pid == 0) return std::nullopt;
  auto image = platform::process_image_path(pid);
  // The path is required in a selector, so unlike a bad title or class, a path that is not valid
  // UTF-8 gives up the whole result.
  if (!image || !is_valid_utf8(*image)) {
    log_unresolved_exe(root, pid);
    return std::nullopt;
  }
  window_guard::WindowGuardSpec selector;
  selector.hwnd = root;
  selector.pid = pid;
  selector.exe = *image;
  selector.title = strict_text(windows.window_text(root));
  auto class_name = strict_text(windows.class_name(root));
  // Validity is checked before the cut, because truncate_utf16_units would turn bad bytes into
  // U+FFFD and hide them.
  if (class_name) class_name = truncate_utf16_units(*class_name, kClassUnits);
  selector.class_name = std::move(class_name);
  return selector;
}

std::optional<window_guard::WindowGuardSpec> window_at_point(std::int32_t x, std::int32_t y) {
  return window_at_point(system_windows(), x, y);
}

std::string get_window_guard_for_point(std::int32_t x, std::int32_t y) {
  auto selector = window_at_point(x, y);
  // The literal is itself valid JSON, so callers can parse the result in either case.
  if (!selector) return "null";
  return json_record::to_text(*selector);
}

}  // namespace velto::window_guard
