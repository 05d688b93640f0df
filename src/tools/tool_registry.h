// The registry of a caller's tools (`ToolRegistry`) and the traced call by name: tools::invoke
// writes "tool.invoke" before and "tool.result" after every call to the JSON-lines log (never to
// the pages: callers that want the pages to see a call send their own trace events).
//
// Registries are short-lived and private to their builder: one per tool call of a run step, per
// replay or per capture-template command, used on the thread that built it. A builtin tool joins
// with one line: registry.register_tool(std::make_unique<WaitTool>()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "window_guard/window_selector.h"
#include "tools/tool.h"
#include "tools/tool_context.h"
#include "tools/tool_result.h"

namespace velto::tools {

// Lets the name map be searched by a string_view without building a string.
struct ToolNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// Tools by their whole name, compared exactly and case-sensitively. Nothing iterates it.
using ToolMap = std::unordered_map<std::string, std::unique_ptr<Tool>, ToolNameHash, std::equal_to<>>;

class ToolRegistry {
 public:
  // An empty registry for the run (or replay, or command) with these identifiers: no window
  // selector, tracing on. The identifiers go into every trace record and every ToolContext.
  ToolRegistry(std::string session_id, std::uint64_t run_id);

  ToolRegistry(ToolRegistry&&) noexcept = default;
  ToolRegistry& operator=(ToolRegistry&&) noexcept = default;
  ToolRegistry(const ToolRegistry&) = delete;
  ToolRegistry& operator=(const ToolRegistry&) = delete;

  // Files the tool under a copy of its name. A tool already filed under that name is replaced and
  // destroyed; there is no error. A null pointer is ignored.
  void register_tool(std::unique_ptr<Tool> tool);

  // The target window selector copied into the context of every later call.
  void set_window(std::optional<window_guard::WindowGuardSpec> window) { window_ = std::move(window); }
  const std::optional<window_guard::WindowGuardSpec>& window() const { return window_; }
  // The window the points of later calls must fall in (ToolContext::point_window).
  void set_point_window(std::optional<window_guard::WindowGuardSpec> window) { point_window_ = std::move(window); }
  const std::optional<window_guard::WindowGuardSpec>& point_window() const { return point_window_; }

  // The look whose captures later calls keep and read (ToolContext::captures), and the decoded
  // templates they reuse (ToolContext::decoded_templates): the caller's objects, which outlive the
  // calls.
  void set_captures(screen::LookCaptures* captures) { captures_ = captures; }
  screen::LookCaptures* captures() const { return captures_; }
  void set_decoded_templates(matcher::ReuseDecodedFiles* files) { decoded_templates_ = files; }
  matcher::ReuseDecodedFiles* decoded_templates() const { return decoded_templates_; }

  // The stop request copied into the context of every later call; none unless the caller sets one.
  void set_stop_token(std::stop_token stop) { stop_ = std::move(stop); }
  const std::stop_token& stop_token() const { return stop_; }

  const std::string& session_id() const { return session_id_; }
  std::uint64_t run_id() const { return run_id_; }

  // When off, only failed calls write their "tool.result". Every registry of the program keeps it on.
  void set_trace_enabled(bool enabled) { trace_enabled_ = enabled; }
  bool trace_enabled() const { return trace_enabled_; }

  const ToolMap& tools() const { return tools_; }

 private:
  std::optional<window_guard::WindowGuardSpec> window_;
  std::optional<window_guard::WindowGuardSpec> point_window_;
  std::string session_id_;
  ToolMap tools_;
  std::uint64_t run_id_;
  std::stop_token stop_;
  screen::LookCaptures* captures_ = nullptr;
  matcher::ReuseDecodedFiles* decoded_templates_ = nullptr;
  bool trace_enabled_ = true;
};

// The error code of a call whose tool threw: "TOOL_INTERNAL_ERROR: " and the exception's text.
inline constexpr std::string_view kToolInternalError = "TOOL_INTERNAL_ERROR";

// "tool '<name>' not found".
std::string tool_not_found(std::string_view name);

// Runs the named tool and measures it: the result's latency_ms becomes the larger of the tool's own
// value and the whole milliseconds measured around execute. A tool that throws gives a failed
// result (kToolInternalError, data {}) instead. Error: tool_not_found(name) when no tool has the name.
std::expected<ToolResult, std::string> dispatch(const ToolMap& tools, std::string_view name,
                                                const ToolContext& context, nlohmann::json args);

// The traced call. Writes "tool.invoke" {args, tool} at severity info (when tracing is on; args as
// the tool's traced_arguments gives them, a copy for an unknown name), calls
// dispatch with a context built from the registry and the step identifier, and writes "tool.result"
// {data, error_code, success, tool} at info on success and warn on failure (on failure even with
// tracing off). Returns the tool's result unchanged; an unknown name gives success false, the
// not-found text as error_code, data {} and latency_ms 0 (its record has error_code null). Never
// fails.
ToolResult invoke(const ToolRegistry& registry, std::string_view name, const std::optional<std::string>& step_id,
                  nlohmann::json args);

// Makes a registry with a run's identifiers, holding the tools its steps call by name: main hands
// one to each skill that runs tools, so that no skill needs to know the builtin tools.
using RegistryMaker = std::function<ToolRegistry(std::string session_id, std::uint64_t run_id)>;

}  // namespace velto::tools
