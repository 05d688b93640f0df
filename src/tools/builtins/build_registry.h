// The registry of the builtin tools (`tools::build_registry`): every builtin registered by name, a
// fresh read_screen cache and fresh window guards for each registry, no window context, tracing on.
// A builtin joins with one register_tool line here.
#pragma once

#include <cstdint>
#include <string>

#include "tools/tool_registry.h"

namespace velto::tools {

ToolRegistry build_registry(std::string session_id, std::uint64_t run_id);

}  // namespace velto::tools
