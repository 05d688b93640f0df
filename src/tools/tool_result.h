// The result of one tool call (`ToolResult`): every outcome of a tool, refusals and failures
// included, comes back as one of these, never as an exception. tool_registry.h returns them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "json_record/record.h"

namespace velto::tools {

struct ToolResult {
  bool success = false;
  // Absent exactly when success is true (tools keep to this; the registry passes results on unchanged).
  std::optional<std::string> error_code;
  // Always an object: the tool's members on success, {} on failure unless the tool's own rules
  // give diagnostics with a failure.
  nlohmann::json data = nlohmann::json::object();
  std::uint64_t latency_ms = 0;

  // success true, no error code.
  static ToolResult succeeded(nlohmann::json data, std::uint64_t latency_ms);
  // success false, the code, data {}.
  static ToolResult failed(std::string error_code, std::uint64_t latency_ms);

  bool operator==(const ToolResult&) const = default;
};

// The JSON form, fields in declaration order:
// {"success":false,"error_code":"MISSING_X","data":{},"latency_ms":3}; error_code is null when
// absent, never left out; data keeps its keys in byte order.
const json_record::Schema<ToolResult>& describe(json_record::Tag<ToolResult>);

}  // namespace velto::tools
