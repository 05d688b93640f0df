// The builtin registry: its tools by name, no window context, tracing on, and a fresh capture cache
// for every registry.
#include "tools/builtins/build_registry.h"

#include <gtest/gtest.h>

namespace velto::tools {
namespace {

TEST(BuildRegistryTest, HoldsTheBuiltinToolsByName) {
  ToolRegistry registry = build_registry("session-x", 9);
  EXPECT_EQ(registry.session_id(), "session-x");
  EXPECT_EQ(registry.run_id(), 9u);
  EXPECT_TRUE(registry.trace_enabled());
  EXPECT_FALSE(registry.window());
  for (const char* name : {"focus_window", "read_screen"}) {
    auto found = registry.tools().find(std::string_view(name));
    ASSERT_NE(found, registry.tools().end()) << name;
    EXPECT_EQ(found->second->name(), name);
    EXPECT_EQ(found->second->definition().name, name);
  }
  // Without a window context read_screen refuses before touching the screen.
  ToolResult result = invoke(registry, "read_screen", std::nullopt, nlohmann::json::object());
  EXPECT_EQ(result.error_code, "MISSING_WINDOW_CONTEXT");
}

}  // namespace
}  // namespace velto::tools
