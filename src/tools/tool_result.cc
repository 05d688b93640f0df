/*
 * Makes the two kinds of tool result and describes their fields for the JSON form. The two
 * factories keep success and error_code in step, so a result built through them has a code exactly
 * when it failed.
 */
#include "tools/tool_result.h"

#include <utility>

namespace velto::tools {

ToolResult ToolResult::succeeded(nlohmann::json data, std::uint64_t latency_ms) {
  return ToolResult{.success = true, .error_code = std::nullopt, .data = std::move(data), .latency_ms = latency_ms};
}

ToolResult ToolResult::failed(std::string error_code, std::uint64_t latency_ms) {
  return ToolResult{.success = false,
                    .error_code = std::move(error_code),
                    .data = nlohmann::json::object(),
                    .latency_ms = latency_ms};
}

const json_record::Schema<ToolResult>& describe(json_record::Tag<ToolResult>) {
  using R = ToolResult;
  // Built once, on the first call, and shared by later ones, so the returned reference stays valid
  // after the function ends. The order of these calls follows the declaration order of the fields.
  static const auto schema = json_record::Schema<R>("ToolResult")
                                 .required("success", &R::success)
                                 .optional("error_code", &R::error_code)
                                 .required("data", &R::data)
                                 .required("latency_ms", &R::latency_ms);
  return schema;
}

}  // namespace velto::tools
