/*
 * Builds the JSON pieces of a tool's argument schema: argument_schema makes one property, and
 * object_schema wraps the collected properties.
 */
#include "tools/tool_definition.h"

#include <utility>

namespace velto::tools {

nlohmann::json argument_schema(std::string_view type, std::string_view description) {
  nlohmann::json schema = nlohmann::json::object();
  schema["type"] = type;
  // An empty description leaves the key out rather than writing an empty text.
  if (!description.empty()) {
    schema["description"] = description;
  }
  return schema;
}

nlohmann::json object_schema(nlohmann::json properties) {
  nlohmann::json schema = nlohmann::json::object();
  schema["properties"] = std::move(properties);
  schema["type"] = "object";
  return schema;
}

nlohmann::json object_schema(nlohmann::json properties, const std::vector<std::string>& required) {
  nlohmann::json schema = object_schema(std::move(properties));
  // Set before the loop so that an empty list still yields [].
  schema["required"] = nlohmann::json::array();
  for (const std::string& name : required) {
    schema["required"].push_back(name);
  }
  return schema;
}

}  // namespace velto::tools
