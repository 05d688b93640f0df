/*
 * Builds a tool registry for one session and run, holding the builtin tools for clicking, waiting,
 * keys, typing and mouse movement. The tools are made anew on each call and owned by the registry
 * through unique pointers, so registries share no tool objects.
 */
#include "tools/build_registry.h"

#include <memory>

#include "click_controller/click_adapter.h"
#include "tools/builtins/click_tool.h"
#include "tools/builtins/foreground_guard.h"
#include "tools/builtins/key_tools.h"
#include "tools/builtins/mouse_drag_tool.h"
#include "tools/builtins/mouse_move_tool.h"
#include "tools/builtins/type_text_tool.h"
#include "tools/builtins/wait_tool.h"

namespace velto::tools {

// One line a tool, in the order of the builtin list: focus_window, read_screen, locate_target and
// capture_template join at their places.
ToolRegistry build_registry(std::string session_id, std::uint64_t run_id) {
  ToolRegistry registry(std::move(session_id), run_id);
  // Click, drag and move each take a guard from their own make_foreground_guard call; the key,
  // typing and wait tools are built without one.
  registry.register_tool(std::make_unique<ClickTool>(std::make_shared<click_controller::SendInputClickAdapter>(),
                                                     make_foreground_guard()));
  registry.register_tool(std::make_unique<WaitTool>());
  registry.register_tool(std::make_unique<KeyDownTool>());
  registry.register_tool(std::make_unique<KeyUpTool>());
  registry.register_tool(std::make_unique<KeyTapTool>());
  registry.register_tool(std::make_unique<TypeTextTool>());
  registry.register_tool(std::make_unique<MouseDragTool>(make_foreground_guard()));
  registry.register_tool(std::make_unique<MouseMoveTool>(make_foreground_guard()));
  return registry;
}

}  // namespace velto::tools
