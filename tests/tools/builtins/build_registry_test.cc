// The builtin registry: its tools by name, no window context, tracing on, a fresh capture cache
// for every registry, the input tools' definitions, and the trace records of a call through it.
#include "tools/builtins/build_registry.h"

#include <gtest/gtest.h>

#include "config/template_store.h"
#include "support/temp_dir.h"
#include "tools/trace_capture.h"

namespace velto::tools {
namespace {

// The map key, the tool's name() and the name in its definition are compared with the same text,
// so a tool registered under a differing name fails here.
TEST(BuildRegistryTest, HoldsTheBuiltinToolsByName) {
  ToolRegistry registry = build_registry("session-x", 9);
  EXPECT_EQ(registry.session_id(), "session-x");
  EXPECT_EQ(registry.run_id(), 9u);
  EXPECT_TRUE(registry.trace_enabled());
  EXPECT_FALSE(registry.window());
  for (const char* name : {"click", "focus_window", "wait", "read_screen", "locate_target", "capture_template",
                           "key_down", "key_up", "key_tap", "type_text", "mouse_drag", "mouse_move"}) {
    auto found = registry.tools().find(std::string_view(name));
    // ASSERT_NE ends the test at a missing tool, before the end iterator would be dereferenced
    // below.
    ASSERT_NE(found, registry.tools().end()) << name;
    EXPECT_EQ(found->second->name(), name);
    EXPECT_EQ(found->second->definition().name, name);
  }
  // Without a window context read_screen refuses before touching the screen.
  ToolResult result = invoke(registry, "read_screen", std::nullopt, nlohmann::json::object());
  EXPECT_EQ(result.error_code, "MISSING_WINDOW_CONTEXT");
}

// Every step of a run builds a registry: its locate tool reads the template folder and never makes
// it (capturing a template does, when it writes one).
TEST(BuildRegistryTest, LeavesAMissingTemplateFolderMissing) {
  velto::testing::TempDir dir;
  const auto templates = dir / "data" / "templates";
  // The root lies two levels below the temporary folder, and neither level exists. Setting it must
  // succeed all the same, and it comes before the registry is built.
  ASSERT_TRUE(config::template_store::set_template_root(templates));
  const ToolRegistry registry = build_registry("session", 1);
  // Shows that the locate tool was really built; otherwise a registry without it would pass the
  // folder check too.
  EXPECT_TRUE(registry.tools().contains(std::string_view("locate_target")));
  // Looks at the parent "data", so making either level of the path would be noticed.
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

using nlohmann::json;

// Goes through a const registry: lookup and definition() have to work without changing it.
TEST(BuildRegistryTest, HoldsTheInputToolsUnderTheirNamesWithTheirOwnDefinitions) {
  const ToolRegistry registry = build_registry("session", 3);
  EXPECT_EQ(registry.session_id(), "session");
  EXPECT_EQ(registry.run_id(), 3u);
  EXPECT_TRUE(registry.trace_enabled());
  EXPECT_FALSE(registry.window());
  for (const char* name : {"click", "wait", "key_down", "key_up", "key_tap", "type_text", "mouse_drag", "mouse_move"}) {
    const auto found = registry.tools().find(std::string_view(name));
    ASSERT_NE(found, registry.tools().end()) << name;
    EXPECT_EQ(found->second->definition().name, name);
  }
}

// The definitions are compared as exact text. In it the object keys stand in alphabetical order,
// as nlohmann::json keeps them by default, while arrays such as "required" keep the order the tool
// gave them. A changed description, default or order of required names therefore fails the test.
TEST(BuildRegistryTest, PointerToolDefinitions) {
  const ToolRegistry registry = build_registry("s", 1);
  // Dereferences the lookup without a check, so it may be given registered names only; the tests
  // above assert the ones used here.
  const auto definition = [&](std::string_view name) { return registry.tools().find(name)->second->definition(); };
  EXPECT_EQ(definition("click").description, "执行窗口相对坐标点击");
  // click spells out its own window schema, with a description for each property and an empty
  // "required" list, unlike the shorter one that the two mouse tools share below. "button" has a
  // default and is not required.
  EXPECT_EQ(definition("click").parameters.dump(),
            R"({"properties":{"button":{"default":"left","description":"鼠标按钮","enum":["left","right","middle"],)"
            R"("type":"string"},"window":{"description":"窗口信息","properties":{"class":{"description":"窗口类名",)"
            R"("type":"string"},"exe":{"description":"进程可执行名","type":"string"},"hwnd":{"description":"窗口句柄",)"
            R"("type":"number"},"pid":{"description":"进程ID","type":"number"},"title":{"description":"窗口标题",)"
            R"("type":"string"}},"required":[],"type":"object"},"x":{"description":"窗口相对X坐标","type":"number"},)"
            R"("y":{"description":"窗口相对Y坐标","type":"number"}},"required":["window","x","y"],"type":"object"})");
  // Shared by mouse_move and mouse_drag and spliced in where "window" falls alphabetically:
  // between "relative" and "x" in the first, after "to_y" in the second. It carries no comma of
  // its own, so the pieces around it supply them.
  const std::string window =
      R"("window":{"description":"window info","properties":{"class":{"type":"string"},"exe":{"type":"string"},)"
      R"("hwnd":{"type":"number"},"pid":{"type":"number"},"title":{"type":"string"}},"type":"object"})";
  EXPECT_EQ(definition("mouse_move").description, "move mouse cursor to an absolute screen position");
  // Only "window" is required: the schema offers an absolute pair x, y and a relative pair dx, dy,
  // and demands neither.
  EXPECT_EQ(definition("mouse_move").parameters.dump(),
            R"({"properties":{"dx":{"description":"relative delta x","type":"number"},)"
            R"("dy":{"description":"relative delta y","type":"number"},)"
            R"("relative":{"description":"whether to use relative movement","type":"boolean"},)" +
                window +
                R"(,"x":{"description":"absolute screen x","type":"number"},)"
                R"("y":{"description":"absolute screen y","type":"number"}},"required":["window"],"type":"object"})");
  EXPECT_EQ(definition("mouse_drag").description, "drag mouse from one point to another");
  // Both end points are required, while "points" is optional; an item given in it needs both x and
  // y.
  EXPECT_EQ(definition("mouse_drag").parameters.dump(),
            R"({"properties":{"button":{"default":"left","enum":["left","right","middle"],"type":"string"},)"
            R"("from_x":{"type":"number"},"from_y":{"type":"number"},"points":{"items":{"properties":{"x":)"
            R"({"type":"number"},"y":{"type":"number"}},"required":["x","y"],"type":"object"},"type":"array"},)"
            R"("to_x":{"type":"number"},"to_y":{"type":"number"},)" +
                window + R"(},"required":["window","from_x","from_y","to_x","to_y"],"type":"object"})");
}

// Each call leaves an invoke record followed by a result record, so records 0 and 1 belong to
// wait, and 2 and 3 to click.
TEST(BuildRegistryTest, ACallWritesItsInvokeAndResultRecords) {
  const auto trace = velto::testing::capture_trace([] {
    // Built inside the captured function, so that both the registry and its calls run while the
    // trace is being captured.
    const ToolRegistry registry = build_registry("sess-9", 12);
    // Zero milliseconds keeps the test quick and comes back as "waited_ms":0 in the result.
    invoke(registry, "wait", "W1", json{{"ms", 0}});
    // The arguments leave out the required window, so this call fails and gives the test a warn
    // record to check.
    invoke(registry, "click", "C1", json{{"x", 1}, {"y", 2}});
  });
  // Asserted first, because the checks below index up to record 3.
  ASSERT_EQ(trace.records.size(), 4u);
  EXPECT_EQ(trace.records[0]["event"], "tool.invoke");
  EXPECT_EQ(trace.records[0]["severity"], "info");
  EXPECT_EQ(trace.records[0]["run_id"], 12);
  EXPECT_EQ(trace.records[0]["session_id"], "sess-9");
  EXPECT_EQ(trace.records[0]["step_id"], "W1");
  EXPECT_EQ(trace.records[0]["payload"].dump(), R"({"args":{"ms":0},"tool":"wait"})");
  EXPECT_EQ(trace.records[1]["event"], "tool.result");
  EXPECT_EQ(trace.records[1]["severity"], "info");
  // The whole payload is compared, so an added key would fail as well. On success "error_code" is
  // present as null, not left out.
  EXPECT_EQ(trace.records[1]["payload"].dump(),
            R"({"data":{"waited_ms":0},"error_code":null,"success":true,"tool":"wait"})");
  EXPECT_EQ(trace.records[2]["payload"].dump(), R"({"args":{"x":1,"y":2},"tool":"click"})");
  EXPECT_EQ(trace.records[3]["severity"], "warn");
  EXPECT_EQ(trace.records[3]["step_id"], "C1");
  // A failure keeps the same four keys: "data" is an empty object and "error_code" holds the text.
  EXPECT_EQ(trace.records[3]["payload"].dump(),
            R"({"data":{},"error_code":"MISSING_WINDOW","success":false,"tool":"click"})");
}

}  // namespace
}  // namespace velto::tools
