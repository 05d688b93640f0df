// A run without a display: scripted tools in place of the builtins, a virtual clock whose sleeps
// advance time at once, recorded page events, and a template folder with real files.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/event_emitter.h"
#include "runtime/orchestrator.h"
#include "runtime/run_environment.h"
#include "runtime/runtime_flags.h"
#include "runtime/runtime_task.h"
#include "support/temp_dir.h"
#include "tools/tool.h"
#include "tools/trace_capture.h"

namespace velto::testing {

using Clock = runtime::RunEnvironment::Clock;

class ScriptedTool final : public tools::Tool {
 public:
  using Script = std::function<tools::ToolResult(const tools::ToolContext&, const nlohmann::json&)>;
  ScriptedTool(std::string name, std::shared_ptr<Script> script) : name_(std::move(name)), script_(std::move(script)) {}
  std::string_view name() const override { return name_; }
  tools::ToolDefinition definition() const override { return {name_, "scripted", nlohmann::json::object()}; }
  tools::ToolResult execute(const tools::ToolContext& context, nlohmann::json args) const override {
    return (*script_)(context, args);
  }

 private:
  std::string name_;
  std::shared_ptr<Script> script_;
};

struct ToolCall {
  std::string tool;
  nlohmann::json args;
  std::optional<window_guard::WindowGuardSpec> window;
  std::optional<window_guard::WindowGuardSpec> point_window;
};

// What the pages would have received.
class RecordingEmitter final : public framework::EventEmitter {
 public:
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override {
    events.push_back({std::string(event), nlohmann::json::parse(payload_json)});
    return {};
  }
  // "trace-event" records as (event, payload), "click_fx" as ("click_fx", payload).
  std::vector<std::pair<std::string, nlohmann::json>> records() const {
    std::vector<std::pair<std::string, nlohmann::json>> out;
    for (const auto& [name, body] : events) {
      if (name == "trace-event") out.emplace_back(body["event"].get<std::string>(), body);
      else out.emplace_back(name, body);
    }
    return out;
  }
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

struct ScriptedWorld {
  ScriptedWorld() {
    runtime::stop_requested_flag().store(false);
    auto write = [&](const std::string& name) {
      auto path = templates.path() / name;
      FILE* f = std::fopen(path.c_str(), "wb");
      std::fputs("not really a png", f);
      std::fclose(f);
    };
    write("a.png");
    write("b.png");
    script("read_screen", [](const tools::ToolContext&, const nlohmann::json&) {
      return tools::ToolResult::succeeded({{"image_ref", "/captures/shot.png"}}, 4);
    });
    script("click", [](const tools::ToolContext&, const nlohmann::json& args) {
      return tools::ToolResult::succeeded({{"button", "left"}, {"status", "clicked"}, {"x", args["x"]}, {"y", args["y"]}}, 1);
    });
    script("locate_target", [](const tools::ToolContext&, const nlohmann::json&) {
      return tools::ToolResult::failed("LOCATE_LOW_CONF", 2);
    });
  }
  ~ScriptedWorld() { runtime::stop_requested_flag().store(false); }

  void script(const std::string& name, ScriptedTool::Script body) { scripts[name] = std::make_shared<ScriptedTool::Script>(std::move(body)); }

  // Sets the stop request once the virtual clock reaches `at` (checked at every sleep and read).
  void stop_at(std::chrono::milliseconds at) { stop_time = at; }

  std::chrono::milliseconds elapsed() const { return std::chrono::duration_cast<std::chrono::milliseconds>(now - start); }

  std::string ref(const std::string& name) const { return (templates.path() / name).string(); }

  runtime::RunEnvironment environment() {
    runtime::RunEnvironment env;
    env.make_registry = [this](std::string session, std::uint64_t run_id) {
      tools::ToolRegistry registry(std::move(session), run_id);
      for (const auto& [name, body] : scripts) {
        auto recorded = std::make_shared<ScriptedTool::Script>(
            [this, name, body](const tools::ToolContext& context, const nlohmann::json& args) {
              // The click tool's look at the window under its point, as part of the click: a refused
              // click is no call of the scripted body, and `calls` holds what was sent.
              if (name == "click" && context.point_window) {
                click_checks.push_back({*context.point_window, platform::Point{args["x"].get<std::int32_t>(),
                                                                               args["y"].get<std::int32_t>()}});
                if (on_click_check) on_click_check();
                if (click_refused) return tools::ToolResult::failed(*click_refused, 0);
              }
              calls.push_back({name, args, context.window, context.point_window});
              return (*body)(context, args);
            });
        registry.register_tool(std::make_unique<ScriptedTool>(name, recorded));
      }
      return registry;
    };
    env.now = [this] {
      check_stop();
      return now;
    };
    env.sleep = [this](std::chrono::milliseconds ms) {
      sleeps.push_back(ms);
      now += ms;
      check_stop();
    };
    env.cursor = [this] { return cursor; };
    env.window_rect = [this](std::uint64_t hwnd) -> std::expected<screen::WindowRect, std::string> {
      if (hwnd == kDesktop) return screen::WindowRect{0, 0, 1920, 1080};
      return window;
    };
    env.desktop_window = [] { return kDesktop; };
    env.window_pid = [](std::uint64_t) { return 4242u; };
    env.system_dpi = [this] { return dpi; };
    env.template_root = [this]() -> std::optional<std::filesystem::path> { return templates.path(); };
    env.scaled_template_dir = [this]() -> std::expected<std::filesystem::path, std::string> { return scaled_dir; };
    return env;
  }

  // A task on window 77 with the first template, as the command would build it by default.
  runtime::RuntimeTask task() const {
    runtime::RuntimeTask task;
    task.session_id = "session-1";
    task.run_id = 7;
    task.step_id = "S1";
    task.window.hwnd = 77;
    task.window.pid = 4242;
    task.template_id = "set-1";
    task.template_variants = {config::TemplateVariant{ref("a.png"), std::nullopt, std::nullopt, std::nullopt}};
    task.fallback_stages = {"lower_threshold"};
    task.tracking_enabled = false;
    return task;
  }

  std::vector<std::string> tools_called() const {
    std::vector<std::string> out;
    for (const auto& call : calls) out.push_back(call.tool);
    return out;
  }

  static constexpr std::uint64_t kDesktop = 1;
  TempDir templates;
  std::filesystem::path scaled_dir = templates.path() / "scaled";
  std::map<std::string, std::shared_ptr<ScriptedTool::Script>> scripts;
  std::vector<ToolCall> calls;
  // Every window check of a click by the click tool, and what the checks answer (nullopt: the window
  // is under the point).
  std::vector<std::pair<window_guard::WindowGuardSpec, platform::Point>> click_checks;
  std::optional<std::string> click_refused;
  // Runs in every window check of a click, inside the click tool, as the click goes out.
  std::function<void()> on_click_check;
  std::vector<std::chrono::milliseconds> sleeps;
  Clock::time_point start = Clock::time_point() + std::chrono::hours(1);
  Clock::time_point now = start;
  std::optional<std::chrono::milliseconds> stop_time;
  std::optional<platform::Point> cursor = platform::Point{5, 6};
  std::expected<screen::WindowRect, std::string> window = screen::WindowRect{100, 200, 800, 600};
  std::uint32_t dpi = 96;

 private:
  void check_stop() {
    if (stop_time && elapsed() >= *stop_time) runtime::stop_requested_flag().store(true);
  }
};

// A successful locate_target result for a match whose box starts at (x, y) in screen pixels.
inline tools::ToolResult located(std::int32_t x, std::int32_t y, double confidence, nlohmann::json topk = nullptr) {
  nlohmann::json data = {{"x", x + 16},
                         {"y", y + 16},
                         {"rect", {{"x", x}, {"y", y}, {"w", 32}, {"h", 32}}},
                         {"confidence", confidence},
                         {"best_score", confidence},
                         {"scale_factor", 1.0}};
  if (!topk.is_null()) data["diagnostics"] = {{"topk", topk}};
  return tools::ToolResult::succeeded(data, 3);
}

// A run with its log captured: the outcome, the runtime.result payload and every record.
struct Finished {
  runtime::RunOutcome outcome;
  nlohmann::json result;  // the runtime.result payload from the log
  std::vector<std::string> log_events;
  std::vector<nlohmann::json> log_payloads;
};

inline Finished run_logged(ScriptedWorld& world, runtime::RuntimeTask task, framework::EventEmitter* app = nullptr) {
  Finished finished;
  auto env = world.environment();
  auto trace = testing::capture_trace([&] { finished.outcome = runtime::run_runtime_task(std::move(task), app, env); });
  for (const auto& record : trace.records) {
    finished.log_events.push_back(record["event"].get<std::string>());
    finished.log_payloads.push_back(nlohmann::json::parse(record["payload"].dump()));
    if (record["event"] == "runtime.result") finished.result = finished.log_payloads.back();
  }
  return finished;
}

}  // namespace velto::testing
