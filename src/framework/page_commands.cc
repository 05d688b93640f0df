/*
 * Answers the built-in commands a page can call on its window, on paths and on the application's
 * name and version. A call enters through run_framework_command, which checks the full name
 * against a fixed list, splits it at the bar and hands the rest to the window or path branch, or
 * answers it in place. Results and errors alike become a Reply holding JSON text, and the sink
 * gets exactly one Reply on each path that returns. No state is kept between calls.
 */
#include "framework/page_commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "framework/app.h"
#include "framework/native_window.h"

namespace velto::framework {
namespace {

// Full names, compared exactly. The handlers below end in a fallthrough instead of an "unknown
// command" error, so a name added here needs a branch of its own there: a new window command
// without one would be answered with the primary monitor.
constexpr std::array<std::string_view, 17> kGranted{
    "plugin:window|close",         "plugin:window|minimize",        "plugin:window|set_position",
    "plugin:window|set_size",      "plugin:window|start_dragging",  "plugin:window|internal_toggle_maximize",
    "plugin:window|inner_position", "plugin:window|inner_size",     "plugin:window|outer_size",
    "plugin:window|scale_factor",  "plugin:window|current_monitor", "plugin:window|primary_monitor",
    "plugin:window|is_visible",    "plugin:path|resolve_directory", "plugin:path|join",
    "plugin:app|version",          "plugin:app|name",
};

Reply ok(const nlohmann::json& value) { return Reply{true, value.dump()}; }
// The error text is encoded as a JSON string, quotes included, so the receiver can parse a failure
// the same way as a success.
Reply fail(std::string_view text) { return Reply{false, nlohmann::json(std::string(text)).dump()}; }

template <class T>
Reply from(const std::expected<T, std::string>& result, auto&& to_json) {
  if (!result) return fail(result.error());
  return ok(to_json(*result));
}

// For operations that yield no value: success is answered as JSON null.
Reply from(const WindowResult& result) { return result ? ok(nullptr) : fail(result.error()); }

// No monitor is a valid answer, sent as null and not as an error.
nlohmann::json monitor_json(const std::optional<Monitor>& monitor) {
  if (!monitor) return nullptr;
  return {{"name", monitor->name},
          {"position", {{"x", monitor->x}, {"y", monitor->y}}},
          {"size", {{"width", monitor->width}, {"height", monitor->height}}},
          {"scaleFactor", monitor->scale_factor}};
}

std::optional<std::int32_t> int_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_number()) return std::nullopt;
  double value = args[key].get<double>();
  if (!std::isfinite(value) || value < -1e9 || value > 1e9) return std::nullopt;
  return static_cast<std::int32_t>(std::lround(value));
}

Reply window_command(NativeWindow& window, std::string_view command, const nlohmann::json& args) {
  if (command == "close") return from(window.close());
  if (command == "minimize") return from(window.minimize());
  if (command == "start_dragging") return from(window.start_dragging());
  if (command == "internal_toggle_maximize") return from(window.toggle_maximize());
  if (command == "is_visible") return ok(window.is_visible());
  if (command == "set_position" || command == "set_size") {
    // Both commands take a pair of numbers and differ only in the key names; one bad number
    // refuses the whole call before the window is touched.
    auto a = int_arg(args, command == "set_size" ? "width" : "x");
    auto b = int_arg(args, command == "set_size" ? "height" : "y");
    if (!a || !b) return fail("invalid args for command " + std::string(command));
    if (command == "set_size") {
      // Pages size their window in CSS (logical) pixels.
      auto scale = window.scale_factor();
      if (!scale) return fail(scale.error());
      // At a scale of 1.5, a requested 800 by 601 becomes 1200 by 902 physical pixels (901.5
      // rounds up).
      return from(window.set_size({static_cast<std::int32_t>(std::lround(*a * *scale)),
                                   static_cast<std::int32_t>(std::lround(*b * *scale))}));
    }
    // Unlike a size, a position is passed on unscaled, so the page must give it in physical
    // pixels.
    return from(window.set_position({*a, *b}));
  }
  if (command == "inner_position") {
    return from(window.inner_position(), [](Position p) { return nlohmann::json{{"x", p.x}, {"y", p.y}}; });
  }
  if (command == "inner_size" || command == "outer_size") {
    auto size = command == "inner_size" ? window.inner_size() : window.outer_size();
    return from(size, [](Size s) { return nlohmann::json{{"width", s.width}, {"height", s.height}}; });
  }
  if (command == "scale_factor") return from(window.scale_factor(), [](double f) { return nlohmann::json(f); });
  if (command == "current_monitor") return from(window.current_monitor(), monitor_json);
  return from(window.primary_monitor(), monitor_json);
}

Reply path_command(App& app, std::string_view command, const nlohmann::json& args) {
  if (command == "join") {
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array()) {
      return fail("invalid args for command join");
    }
    std::filesystem::path joined;
    for (const auto& part : args["paths"]) {
      if (!part.is_string()) return fail("invalid args for command join");
      // An absolute part replaces what was joined so far: "a" then "b" gives "a/b", but "a" then
      // "/b" gives "/b". Nothing is normalised, so ".." stays in the result.
      joined /= part.get<std::string>();
    }
    return ok(joined.string());
  }
  std::string directory = args.is_object() && args.contains("directory") && args["directory"].is_string()
                              ? args["directory"].get<std::string>()
                              : std::string();
  auto paths = app.path();
  // Starts as the error and is overwritten when a name below matches, so an unmatched, missing or
  // non-string directory ends as a failure reply.
  std::expected<std::filesystem::path, std::string> resolved = std::unexpected("unknown directory " + directory);
  if (directory == "AppData") resolved = paths.app_data_dir();
  if (directory == "AppConfig") resolved = paths.app_config_dir();
  if (directory == "AppLog") resolved = paths.app_log_dir();
  if (directory == "Temp") resolved = paths.temp_dir();
  if (directory == "Resource") resolved = paths.resource_dir();
  return from(resolved, [](const std::filesystem::path& p) { return nlohmann::json(p.string()); });
}

}  // namespace

std::string not_allowed_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

// Tells only that a name has the framework's prefix; whether a page may call it is for is_granted
// to say.
bool is_framework_command(std::string_view name) { return name.starts_with(kFrameworkCommandPrefix); }

bool is_granted(std::string_view name) { return std::ranges::find(kGranted, name) != kGranted.end(); }

void run_framework_command(App& app, const AppInfo& info, std::string_view name, const nlohmann::json& args,
                           std::string_view window_label, ReplySink sink) {
  // Must come before the split: the granted names all contain a bar, which the two substr calls
  // below rely on.
  if (!is_granted(name)) {
    sink(fail(not_allowed_text(name)));
    return;
  }
  std::string_view rest = name.substr(kFrameworkCommandPrefix.size());
  std::string_view module = rest.substr(0, rest.find('|'));
  std::string_view command = rest.substr(rest.find('|') + 1);
  if (module == "app") {
    sink(ok(command == "version" ? info.version : info.name));
  } else if (module == "path") {
    sink(path_command(app, command, args));
  } else {
    // Null both when no window has this label and when the window is not a NativeWindow; the page
    // gets the same error for either. The shared pointer keeps the window object alive while the
    // command runs.
    auto window = std::dynamic_pointer_cast<NativeWindow>(app.window(window_label));
    if (!window) {
      sink(fail("window not found"));
      return;
    }
    sink(window_command(*window, command, args));
  }
}

}  // namespace velto::framework
