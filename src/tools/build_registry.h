// The registry of the builtin tools (`tools::build_registry`) that a run step, a replay or the
// capture-template command builds for its calls.
#pragma once

#include <cstdint>
#include <string>

#include "tools/tool_registry.h"

namespace velto::tools {

// A registry with the builtin tools under their names, no window selector, tracing on. Every tool
// gets its own new service handles (click adapter, foreground guard, input), released with the
// registry.
ToolRegistry build_registry(std::string session_id, std::uint64_t run_id);

}  // namespace velto::tools
