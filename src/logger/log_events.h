// The program's named log events: each has the target "velto_app::logger", a fixed level, a fixed
// message and a field "event" with its name, so that lines can be selected by it. None can fail;
// an event below the filter is not written.
//
// The window selector (WindowGuardSpec) belongs to the window guard, a module above this one, so
// callers pass it already written as compact JSON text, or "{}" when writing it failed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::logger {

inline constexpr std::string_view kEventsTarget = "velto_app::logger";

// "app_start": the log folder, "tolvane.log.jsonl", the version and the platform words.
void log_app_start(const std::filesystem::path& log_dir, std::string_view app_version);

// The arguments of "click_start"; optional members left empty are left out of the line.
struct ClickStart {
  std::uint64_t run_id = 0;
  std::uint64_t interval_ms = 0;
  std::uint64_t min_interval_ms = 20;
  std::optional<std::uint64_t> max_duration_ms;
  std::string button;
  std::string target_type;
  std::optional<std::int32_t> target_x;
  std::optional<std::int32_t> target_y;
  std::optional<std::int32_t> target_screen_x;
  std::optional<std::int32_t> target_screen_y;
  std::optional<std::uint64_t> target_hwnd;
  std::optional<std::int32_t> target_client_w;
  std::optional<std::int32_t> target_client_h;
  std::optional<std::string> target_screen_device;
  std::optional<float> target_scale_factor;
  // The window selector as compact JSON ("{}" when it could not be written); empty when the target
  // has no window selector, which leaves out "window_guard" and "window_guard_json".
  std::optional<std::string> window_guard_json;
  // Empty when no preset is configured; logged as "null".
  std::optional<std::string> intent_id;
  std::string strategy_name;
  nlohmann::json strategy_params;
};

void log_click_start(const ClickStart& start);
void log_click_stop(std::optional<std::uint64_t> run_id, std::string_view stop_reason,
                    std::optional<std::uint64_t> elapsed_ms);
void log_watchdog_fired(std::optional<std::uint64_t> run_id, std::uint64_t max_duration_ms,
                        std::optional<std::uint64_t> elapsed_ms);
// Writes nothing when `run_id` is empty.
void log_panic_triggered(std::optional<std::uint64_t> run_id);
void log_panic_triggered_idle();

// "error": `message` replaces the fixed message in the line; `source_chain` becomes a JSON array.
void log_error(std::string_view category, std::string_view message, std::optional<std::uint64_t> run_id,
               std::optional<std::string_view> debug, const std::optional<std::vector<std::string>>& source_chain,
               std::optional<std::int32_t> x, std::optional<std::int32_t> y);

// "error" with category "window_guard"; `window_guard_json` as for ClickStart ("{}" on failure).
void log_window_guard_error(std::string_view message, std::optional<std::uint64_t> run_id,
                            std::string_view window_guard_json);

}  // namespace velto::logger
