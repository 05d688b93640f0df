/*
 * Each event function first asks the filter, so that a suppressed event does no formatting, then
 * gathers its fields in a Fields object and hands them to log() with one emit() call. Values that
 * need converting to text first are kept in named locals, which are still alive when emit() runs.
 * Texts holding JSON are passed as plain text and become JSON values in the line through the text
 * rule of text_field_value().
 */
#include "logger/log_events.h"

#include <vector>

#include "logger/dispatch.h"
#include "logger/field.h"
#include "logger/log_setup.h"

namespace velto::logger {
namespace {

// A build for an architecture without a word here stops at the #error below, so "arch" cannot be
// missing from the event.
constexpr std::string_view kOs = "linux";
#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
#error "unknown architecture: name it for app_start"
#endif

// Shared by log_error() and log_window_guard_error(): selecting on "error" finds both, and
// "category" tells them apart.
constexpr std::string_view kErrorEvent = "error";
constexpr std::string_view kErrorMessage = "error event";

// Collects an event's fields; optional ones are added only when present.
class Fields {
 public:
  // The fixed message goes in first so that a later field named "message" can replace it when the
  // line is formatted.
  Fields(std::string_view message, std::string_view event) {
    fields_.push_back({"message", Shown{message}});
    fields_.push_back({"event", Text{event}});
  }
  Fields& add(std::string_view name, FieldValue value) {
    fields_.push_back({name, value});
    return *this;
  }
  Fields& add_u64(std::string_view name, std::optional<std::uint64_t> value) {
    // An empty optional leaves the key out altogether; it is not written as null.
    if (value) fields_.push_back({name, *value});
    return *this;
  }
  Fields& add_i32(std::string_view name, std::optional<std::int32_t> value) {
    // Widened to the signed 64-bit type that the field formatter handles, so negative coordinates
    // keep their sign.
    if (value) fields_.push_back({name, static_cast<std::int64_t>(*value)});
    return *this;
  }
  Fields& add_text(std::string_view name, const std::optional<std::string>& value) {
    if (value) fields_.push_back({name, Text{*value}});
    return *this;
  }
  void emit(Level level) const { log(level, kEventsTarget, fields_); }

 private:
  std::vector<Field> fields_;
};

// A list of texts in its text form: a bracketed, comma-separated list of quoted texts, which is also
// a JSON array of strings, so the line shows it as one.
std::string list_text(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    // Quoting each item keeps commas and quotes inside it from splitting the list. The items a and
    // b give ["a", "b"], which the formatter parses and writes again as ["a","b"]. Invalid UTF-8
    // is replaced, where the default dump would throw.
    text += nlohmann::json(items[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  text += "]";
  return text;
}

}  // namespace

void log_app_start(const std::filesystem::path& log_dir, std::string_view app_version) {
  if (!enabled(Level::Info, kEventsTarget)) return;
  const std::string dir = log_dir.string();
  Fields("app started", "app_start")
      .add("log_dir", Text{dir})
      .add("log_file", Text{kLogFileName})
      .add("app_version", Text{app_version})
      .add("os", Text{kOs})
      .add("arch", Text{kArch})
      .emit(Level::Info);
}

void log_click_start(const ClickStart& start) {
  if (!enabled(Level::Info, kEventsTarget)) return;
  // Used for two fields that differ only when the parameters are a bare JSON string. For "fast",
  // "strategy_params_json" shows "fast", while "strategy_params" keeps the quotes as part of the
  // text, "\"fast\"". An object looks the same in both.
  const std::string params = start.strategy_params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The text "null" parses as JSON, so the line shows a real null and the key is present either
  // way. By the same rule an id of "12" is written as the number 12.
  const std::string_view intent = start.intent_id ? std::string_view(*start.intent_id) : "null";
  Fields fields("click loop started", "click_start");
  fields.add("run_id", start.run_id)
      .add("interval_ms", start.interval_ms)
      .add("min_interval_ms", start.min_interval_ms)
      .add_u64("max_duration_ms", start.max_duration_ms)
      .add("button", Text{start.button})
      .add("target_type", Text{start.target_type})
      .add_i32("target_x", start.target_x)
      .add_i32("target_y", start.target_y)
      .add_i32("target_screen_x", start.target_screen_x)
      .add_i32("target_screen_y", start.target_screen_y)
      .add_u64("target_hwnd", start.target_hwnd)
      .add_i32("target_client_w", start.target_client_w)
      .add_i32("target_client_h", start.target_client_h)
      .add_text("target_screen_device", start.target_screen_device);
  if (start.target_scale_factor) {
    // Widening is exact, but it exposes the float's rounding: 1.25 is written as 1.25, 1.1 as
    // roughly 1.10000002.
    fields.add("target_scale_factor", static_cast<double>(*start.target_scale_factor));
  }
  fields.add_text("window_guard", start.window_guard_json)
      .add_text("window_guard_json", start.window_guard_json)
      .add("intent_id", Text{intent})
      .add("strategy_name", Text{start.strategy_name})
      .add("strategy_params", Shown{params})
      .add("strategy_params_json", Text{params})
      .emit(Level::Info);
}

void log_click_stop(std::optional<std::uint64_t> run_id, std::string_view stop_reason,
                    std::optional<std::uint64_t> elapsed_ms) {
  if (!enabled(Level::Info, kEventsTarget)) return;
  Fields("click loop stopped", "click_stop")
      .add_u64("run_id", run_id)
      .add("stop_reason", Text{stop_reason})
      .add_u64("elapsed_ms", elapsed_ms)
      .emit(Level::Info);
}

void log_watchdog_fired(std::optional<std::uint64_t> run_id, std::uint64_t max_duration_ms,
                        std::optional<std::uint64_t> elapsed_ms) {
  if (!enabled(Level::Warn, kEventsTarget)) return;
  Fields("watchdog fired", "watchdog_fired")
      .add_u64("run_id", run_id)
      .add("max_duration_ms", max_duration_ms)
      .add_u64("elapsed_ms", elapsed_ms)
      .emit(Level::Warn);
}

void log_panic_triggered(std::optional<std::uint64_t> run_id) {
  // The test for an empty `run_id` has to come before the dereference below.
  if (!run_id || !enabled(Level::Warn, kEventsTarget)) return;
  Fields("panic hotkey triggered", "panic_triggered").add("run_id", *run_id).emit(Level::Warn);
}

void log_panic_triggered_idle() {
  if (!enabled(Level::Warn, kEventsTarget)) return;
  Fields("panic hotkey triggered while idle", "panic_triggered_idle").emit(Level::Warn);
}

void log_error(std::string_view category, std::string_view message, std::optional<std::uint64_t> run_id,
               std::optional<std::string_view> debug, const std::optional<std::vector<std::string>>& source_chain,
               std::optional<std::int32_t> x, std::optional<std::int32_t> y) {
  if (!enabled(Level::Error, kEventsTarget)) return;
  // Without a chain this stays empty and is not added. A chain that is present but has no items is
  // written as [].
  const std::string chain = source_chain ? list_text(*source_chain) : std::string();
  Fields fields(kErrorMessage, kErrorEvent);
  // This "message" is the second field of that name. LogFieldVisitor::record() keeps the later
  // one, so the caller's text has to be added after the constructor's fixed message.
  fields.add("category", Text{category}).add("message", Text{message}).add_u64("run_id", run_id);
  if (debug) fields.add("debug", Text{*debug});
  if (source_chain) fields.add("source_chain", Shown{chain});
  fields.add_i32("x", x).add_i32("y", y).emit(Level::Error);
}

void log_window_guard_error(std::string_view message, std::optional<std::uint64_t> run_id,
                            std::string_view window_guard_json) {
  if (!enabled(Level::Error, kEventsTarget)) return;
  Fields(kErrorMessage, kErrorEvent)
      .add("category", Text{"window_guard"})
      .add("message", Text{message})
      .add_u64("run_id", run_id)
      .add("window_guard", Text{window_guard_json})
      .emit(Level::Error);
}

}  // namespace velto::logger
