#include "runtime/steps.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "click_controller/click_loop.h"
#include "framework/event_emitter.h"
#include "runtime/runtime_flags.h"

namespace velto::runtime {

using trace::TraceSeverity;

namespace {

RuntimeTaskError screen_capture_error(std::string code) {
  return {RuntimeTaskError::Kind::ScreenCapture, std::move(code)};
}

std::int32_t saturate32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

nlohmann::json attempt_fields(const AttemptContext& attempt, std::string_view phase, std::string_view step) {
  return {{"attempt", attempt.attempt},
          {"fallback_stage", attempt.fallback_stage},
          {"phase", phase},
          {"retry_count", attempt.retry_count},
          {"step", step}};
}

nlohmann::json optional_number(const auto& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// A whole number of a JSON value, within 32 bits.
std::optional<std::int32_t> int32_member(const nlohmann::json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_number_integer()) return saturate32(found->get<std::int64_t>());
  return std::nullopt;
}

// The window a click of the run must land in: the run's window, named by handle and process so that
// the guard takes exactly that window.
std::optional<window_guard::WindowGuardSpec> click_selector(const Run& run) {
  const auto& window = run.task.window;
  if (!window.hwnd || *window.hwnd == run.env.desktop_window()) return std::nullopt;
  auto selector = target_window(run);
  if (!selector) return std::nullopt;
  std::uint32_t pid = window.pid.value_or(0);
  if (pid == 0 && run.env.window_pid) pid = run.env.window_pid(*window.hwnd);
  if (pid != 0) {
    selector->cache_hwnd = *window.hwnd;
    selector->cache_pid = pid;
  }
  return *selector;
}

}  // namespace

std::expected<window_guard::WindowGuardSpec, RuntimeTaskError> target_window(const Run& run) {
  const auto& window = run.task.window;
  std::uint64_t hwnd = window.hwnd ? *window.hwnd : run.env.desktop_window();
  if (hwnd == 0) return std::unexpected(screen_capture_error("WINDOW_NOT_FOUND"));
  window_guard::WindowGuardSpec selector;
  selector.hwnd = hwnd;
  selector.pid = window.pid;
  selector.exe = window.exe;
  selector.class_name = window.class_name;
  selector.title = window.title;
  return selector;
}

std::expected<screen::WindowRect, RuntimeTaskError> window_rect(const Run& run) {
  auto selector = target_window(run);
  if (!selector) return std::unexpected(selector.error());
  auto rect = run.env.window_rect(*selector->hwnd);
  // The capture service's own text is not passed on: the run reports one code for every cause.
  if (!rect) return std::unexpected(screen_capture_error("WINDOW_RECT_UNAVAILABLE"));
  return *rect;
}

RuntimeStepRecord focus_window_step(Run& run, const AttemptContext& attempt) {
  const auto& window = run.task.window;
  nlohmann::json data = {{"hwnd", optional_number(window.hwnd)},
                         {"pid", optional_number(window.pid)},
                         {"require_foreground", window.require_foreground}};
  run.trace.runtime_step(attempt_fields(attempt, "FocusWindow", "focus_window_ok"));
  return {"runtime.step", "focus_window", trace::trace_timestamp_now(), std::move(data)};
}

LookScope::LookScope(Run& run, screen::LookCaptures::Files files) : captures_(std::in_place, files) {
  in_use_.emplace(run, *captures_);
}

std::expected<void, RuntimeTaskError> LookScope::finish() {
  std::expected<void, screen::CaptureError> written;
  if (captures_) written = captures_->wait();
  in_use_.reset();
  captures_.reset();
  held_.reset();
  if (!written) return std::unexpected(screen_capture_error(std::move(written.error().text)));
  return {};
}

std::expected<ScreenRead, RuntimeTaskError> read_screen_step(Run& run, const AttemptContext& attempt,
                                                             const std::optional<CaptureRegion>& region) {
  auto selector = target_window(run);
  if (!selector) return std::unexpected(selector.error());
  nlohmann::json payload = attempt_fields(attempt, "ReadScreen", "ReadScreen");
  run.trace.runtime_step(payload);
  append_step(run.steps, "runtime.step", "read_screen", std::move(payload));

  nlohmann::json args = {{"mode", "desktop"}};
  if (region) args["region"] = {{"h", region->h}, {"w", region->w}, {"x", region->x}, {"y", region->y}};
  run.trace.page("tool.invoke", TraceSeverity::Info, {{"args", args}, {"tool", "read_screen"}});

  auto registry = tool_registry(run);
  registry.set_window(*selector);
  tools::ToolResult result = tools::invoke(registry, "read_screen", run.task.step_id, std::move(args));

  if (stop_requested()) {
    run.trace.page("tool.result", TraceSeverity::Warn, aborted_payload("read_screen", result.latency_ms));
    return std::unexpected(RuntimeTaskError::stopped());
  }
  run.trace.page("tool.result", result.success ? TraceSeverity::Info : TraceSeverity::Warn,
                 tool_result_payload("read_screen", result.data, result.error_code, result.latency_ms, result.success));
  if (!result.success) return std::unexpected(screen_capture_error(result.error_code.value_or("READ_SCREEN_FAILED")));
  auto image_ref = result.data.find("image_ref");
  if (image_ref == result.data.end() || !image_ref->is_string()) {
    return std::unexpected(screen_capture_error("MISSING_IMAGE_REF"));
  }
  ScreenRead read{image_ref->get<std::string>(), std::nullopt};
  auto screen_region = result.data.find("capture_region_screen");
  if (screen_region != result.data.end() && screen_region->is_object()) {
    auto x = int32_member(*screen_region, "x");
    auto y = int32_member(*screen_region, "y");
    if (x && y) read.origin = {*x, *y};
  }
  return read;
}

nlohmann::json rect_json(const EdgeRect& rect) {
  return {{"h", saturate32(std::int64_t{rect.bottom} - rect.top)},
          {"w", saturate32(std::int64_t{rect.right} - rect.left)},
          {"x", rect.left},
          {"y", rect.top}};
}

std::expected<void, RuntimeTaskError> click_step(Run& run, const AttemptContext& attempt, std::int32_t x,
                                                 std::int32_t y, const std::optional<CandidateSummary>& summary) {
  if (stop_requested()) return std::unexpected(RuntimeTaskError::stopped());
  nlohmann::json payload = attempt_fields(attempt, "ExecuteTool", "ExecuteTool");
  if (summary) {
    nlohmann::json candidate = {
        {"confidence", float_json(summary->confidence)}, {"rank", summary->rank}, {"x", summary->x}, {"y", summary->y}};
    payload["chosen_candidate"] = candidate;
    payload["click_target"] = candidate;
  }
  payload["tool"] = "click";
  payload["x"] = x;
  payload["y"] = y;
  run.trace.runtime_step(payload);

  nlohmann::json args = {{"button", "left"},
                         {"window", {{"hwnd", 0}, {"pid", static_cast<std::uint32_t>(::getpid())}}},
                         {"x", x},
                         {"y", y}};
  run.trace.page("tool.invoke", TraceSeverity::Info, {{"args", args}, {"tool", "click"}});

  // The click goes only where the run looked: its window must be the one under the point, which
  // the click tool checks as part of the click. Not its foreground check: a run is started from our
  // own strip, which then holds the focus, and the run itself activates no window.
  auto registry = tool_registry(run);
  registry.set_point_window(click_selector(run));
  // The stop is looked at once more as part of sending: a stop taken (the panic hotkey's above all)
  // is never followed by a click, however late in the step it came.
  std::optional<tools::ToolResult> sent;
  const bool went =
      send_unless_stopped([&] { sent = tools::invoke(registry, "click", run.task.step_id, std::move(args)); });
  if (!went) {
    run.trace.tool_result(TraceSeverity::Warn,
                          tool_result_payload("click", {{"cancelled", true}}, std::string("CANCELLED"), 0, false));
    return std::unexpected(RuntimeTaskError::stopped());
  }
  const tools::ToolResult& result = *sent;
  nlohmann::json step_data = {{"step", "ExecuteTool"}, {"tool", "click"}, {"x", x}, {"y", y}};

  if (stop_requested()) {
    run.trace.tool_result(TraceSeverity::Warn, aborted_payload("click", result.latency_ms));
    // The click may have landed before the stop was seen; the step list must not say otherwise.
    if (result.success) append_step(run.steps, "runtime.step", "execute_tool", std::move(step_data));
    return std::unexpected(RuntimeTaskError::stopped());
  }
  run.trace.page("tool.result", result.success ? TraceSeverity::Info : TraceSeverity::Warn,
                 tool_result_payload("click", result.data, result.error_code, result.latency_ms, result.success));
  append_step(run.steps, "runtime.step", "execute_tool", std::move(step_data));
  if (!result.success) {
    return std::unexpected(
        RuntimeTaskError{RuntimeTaskError::Kind::ToolDispatch, result.error_code.value_or("TOOL_CLICK_FAILED")});
  }
  if (auto* app = run.trace.app()) {
    const auto now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    nlohmann::json fx = {{"ts", now_ms.count()}, {"x", x}, {"y", y}};
    framework::emit_or_let_go(*app, click_controller::kClickFxEvent, fx.dump());
    run.clicks_announced = true;
  }
  return {};
}

}  // namespace velto::runtime
