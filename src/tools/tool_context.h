// What a tool learns of the call it serves (`ToolContext`): built afresh by the registry for every
// invocation; a tool reads it during execute and never keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/window_selector.h"

namespace velto::tools {

struct ToolContext {
  // The target window selector that the caller set on its registry; absent unless it set one.
  std::optional<config::WindowGuardSpec> window;
  std::string session_id;
  // The step identifier of this invocation; an empty one stays an empty text.
  std::optional<std::string> step_id;
  std::uint64_t run_id = 0;
};

}  // namespace velto::tools
