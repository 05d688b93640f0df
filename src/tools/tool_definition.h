// What a tool says of itself (`ToolDefinition`): its name, one sentence of description and the
// schema of its arguments in the manner of JSON Schema. The schema describes; nothing enforces it:
// each tool checks its own arguments (tool_arguments.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::tools {

struct ToolDefinition {
  std::string name;
  std::string description;
  // A run-time object: keys in byte order at every depth, which is also the written order.
  nlohmann::json parameters;

  bool operator==(const ToolDefinition&) const = default;
};

// {"type": type} with "description" when one is given. Callers add "enum", "default", "minimum",
// "maximum" where the tool has them. Integer arguments are declared as "number".
nlohmann::json argument_schema(std::string_view type, std::string_view description = {});

// {"properties": properties, "type": "object"}: no "required" key, for a schema with no required
// argument.
nlohmann::json object_schema(nlohmann::json properties);

// The same with "required": the names in the order given, written even when the list is empty.
nlohmann::json object_schema(nlohmann::json properties, const std::vector<std::string>& required);

}  // namespace velto::tools
