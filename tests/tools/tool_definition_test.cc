// Argument schemas as run-time objects: keys in byte order at every depth, and "required" left
// out or written (even empty) as the tool's schema says.
#include "tools/tool_definition.h"

#include <gtest/gtest.h>

namespace velto::tools {
namespace {

using nlohmann::json;

// The JSON object type keeps its keys sorted, so the dump does not depend on the order of
// insertion: "description" comes before "type", and "properties" before "required" before "type".
// Comparing the whole text pins both the order and the absence of further keys.
TEST(ToolDefinitionTest, SchemaWithARequiredListWritesKeysInByteOrder) {
  const json schema = object_schema(json{{"ms", argument_schema("number", "等待毫秒数")}}, {"ms"});
  EXPECT_EQ(schema.dump(), R"({"properties":{"ms":{"description":"等待毫秒数","type":"number"}},)"
                           R"("required":["ms"],"type":"object"})");
}

TEST(ToolDefinitionTest, NestedObjectSchemaKeepsAnEmptyRequiredListAndTheGivenOrder) {
  json button = argument_schema("string", "鼠标按钮");
  // Keys added after the schema is built still land in sorted place. The list is an array, so it
  // keeps left, right, middle, where sorting would give left, middle, right.
  button["enum"] = json::array({"left", "right", "middle"});
  button["default"] = "left";
  // The empty list passed last is not the same as leaving the argument out: it writes
  // "required":[] into the nested object.
  json window = object_schema(json{{"title", argument_schema("string", "窗口标题")},
                                   {"hwnd", argument_schema("number", "窗口句柄")},
                                   {"class", argument_schema("string", "窗口类名")}},
                              {});
  window["description"] = "窗口信息";
  // Properties are given as y, x, window, button and come out as button, window, x, y.
  const json schema = object_schema(json{{"y", argument_schema("number")},
                                         {"x", argument_schema("number")},
                                         {"window", window},
                                         {"button", button}},
                                    {"window", "x", "y"});
  EXPECT_EQ(schema.dump(),
            R"({"properties":{"button":{"default":"left","description":"鼠标按钮","enum":["left","right","middle"],)"
            R"("type":"string"},"window":{"description":"窗口信息","properties":{"class":{"description":"窗口类名",)"
            R"("type":"string"},"hwnd":{"description":"窗口句柄","type":"number"},"title":{"description":"窗口标题",)"
            R"("type":"string"}},"required":[],"type":"object"},"x":{"type":"number"},"y":{"type":"number"}},)"
            R"("required":["window","x","y"],"type":"object"})");
}

// Here the second argument is omitted altogether, so even an empty list would be wrong.
TEST(ToolDefinitionTest, SchemaWithoutRequiredArgumentsHasNoRequiredKey) {
  const json schema = object_schema(json{{"mode", argument_schema("string", "截图模式")}});
  EXPECT_FALSE(schema.contains("required"));
  EXPECT_EQ(schema.dump(), R"({"properties":{"mode":{"description":"截图模式","type":"string"}},"type":"object"})");
}

// 'M' is 0x4D, 'H' 0x48, '_' 0x5F and lower case starts at 0x61. After the shared "max", maxHue
// therefore precedes max_results, and the bare "max" precedes both because a prefix sorts first.
TEST(ToolDefinitionTest, ByteOrderPutsUpperCaseAndUnderscoreBeforeLowerCase) {
  const json schema = object_schema(json{{"max_results", argument_schema("number")},
                                         {"maxHue", argument_schema("number")},
                                         {"Max", argument_schema("number")},
                                         {"max", argument_schema("number")}});
  std::string order;
  // Indexing a const JSON object cannot insert a missing key, so "properties" has to exist here.
  for (const auto& [key, value] : schema["properties"].items()) order += key + ",";
  EXPECT_EQ(order, "Max,max,maxHue,max_results,");
}

}  // namespace
}  // namespace velto::tools
