// The interface every builtin tool implements (`Tool`): a fixed name, a description of itself and
// one synchronous call with a JSON argument value. The registry (tool_registry.h) owns the tools
// and calls them by name; results are tool_result.h, arguments are read by tool_arguments.h.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/tool_context.h"
#include "tools/tool_definition.h"
#include "tools/tool_result.h"

namespace velto::tools {

// Tool objects hold no mutable state (at most shared handles to stateless services), so one object
// serves every call of its registry.
class Tool {
 public:
  virtual ~Tool() = default;

  // The tool's fixed name, a constant text that outlives the program's use of it (e.g. "wait").
  virtual std::string_view name() const = 0;

  // A new value on every call, built from constants.
  virtual ToolDefinition definition() const = 0;

  // Runs on the caller's thread and reports every outcome, refusals included, in the result; it
  // writes no trace record unless its own rules say so. The argument value is the tool's.
  virtual ToolResult execute(const ToolContext& context, nlohmann::json args) const = 0;

  // The argument value as the "tool.invoke" trace record shows it: by default exactly what execute
  // receives. A tool whose arguments hold what must not reach the log in the clear (typed text)
  // gives a stand-in here; execute still gets the real value.
  virtual nlohmann::json traced_arguments(const nlohmann::json& args) const { return args; }
};

}  // namespace velto::tools
