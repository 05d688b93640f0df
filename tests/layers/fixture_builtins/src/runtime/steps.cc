#include "tools/tool_registry.h"
#include "tools/builtins/locate_target/locate_target_tool.h"
