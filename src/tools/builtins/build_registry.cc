/*
 * Builds the registry of builtin tools for one session and run, owning each tool through a unique
 * pointer. Tools that need a collaborator, such as a click adapter, a window guard or a screen
 * cache, get it through their constructor, so what two tools have in common is decided here.
 */
#include "tools/builtins/build_registry.h"

#include <memory>

#include "click_controller/click_adapter.h"
#include "tools/builtins/capture_template/capture_template_tool.h"
#include "tools/builtins/click_tool.h"
#include "tools/builtins/focus_window/focus_window_tool.h"
#include "window_guard/window_guard.h"
#include "tools/builtins/key_tools.h"
#include "tools/builtins/locate_target/locate_target_tool.h"
#include "tools/builtins/mouse_drag_tool.h"
#include "tools/builtins/mouse_move_tool.h"
#include "tools/builtins/read_screen/read_screen_tool.h"
#include "tools/builtins/type_text_tool.h"
#include "tools/builtins/wait_tool.h"

namespace velto::tools {

// One line a tool, in the order of the builtin list. Every service handle is made for this registry
// alone.
ToolRegistry build_registry(std::string session_id, std::uint64_t run_id) {
  ToolRegistry registry(std::move(session_id), run_id);
  registry.register_tool(std::make_unique<ClickTool>(std::make_shared<click_controller::SendInputClickAdapter>(),
                                                     window_guard::make_window_guard()));
  registry.register_tool(std::make_unique<FocusWindowTool>(window_guard::make_window_guard()));
  registry.register_tool(std::make_unique<WaitTool>());
  // The cache is made along with the tool, so it lasts from call to call within this registry, and
  // another registry begins with its own.
  registry.register_tool(std::make_unique<ReadScreenTool>(std::make_shared<ReadScreenCache>()));
  // Looked up once for both tools below, so that capture_template admits an image_ref from the
  // same folders that locate_target was given.
  const locate_target::ImageFolders image_folders = locate_target::default_image_folders();
  registry.register_tool(std::make_unique<locate_target::LocateTargetTool>(image_folders));
  registry.register_tool(std::make_unique<capture_template::CaptureTemplateTool>(image_folders));
  registry.register_tool(std::make_unique<KeyDownTool>());
  registry.register_tool(std::make_unique<KeyUpTool>());
  registry.register_tool(std::make_unique<KeyTapTool>());
  registry.register_tool(std::make_unique<TypeTextTool>());
  registry.register_tool(std::make_unique<MouseDragTool>(window_guard::make_window_guard()));
  registry.register_tool(std::make_unique<MouseMoveTool>(window_guard::make_window_guard()));
  return registry;
}

}  // namespace velto::tools
