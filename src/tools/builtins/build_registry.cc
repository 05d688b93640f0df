#include "tools/builtins/build_registry.h"

#include <memory>

#include "tools/builtins/capture_template/capture_template_tool.h"
#include "tools/builtins/focus_window/focus_window_tool.h"
#include "tools/builtins/locate_target/locate_target_tool.h"
#include "tools/builtins/read_screen/read_screen_tool.h"

namespace velto::tools {

ToolRegistry build_registry(std::string session_id, std::uint64_t run_id) {
  ToolRegistry registry(std::move(session_id), run_id);
  registry.register_tool(std::make_unique<FocusWindowTool>(window_guard::make_window_guard()));
  registry.register_tool(std::make_unique<ReadScreenTool>(std::make_shared<ReadScreenCache>()));
  const locate_target::ImageFolders image_folders = locate_target::default_image_folders();
  registry.register_tool(std::make_unique<locate_target::LocateTargetTool>(image_folders));
  registry.register_tool(std::make_unique<capture_template::CaptureTemplateTool>(image_folders));
  return registry;
}

}  // namespace velto::tools
