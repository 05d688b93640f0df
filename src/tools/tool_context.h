// What a tool learns of the call it serves (`ToolContext`): built afresh by the registry for every
// invocation; a tool reads it during execute and never keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "window_guard/window_selector.h"

namespace velto::screen {
class LookCaptures;
}
namespace velto::matcher {
class ReuseDecodedFiles;
}

namespace velto::tools {

struct ToolContext {
  // The target window selector that the caller set on its registry; absent unless it set one.
  std::optional<window_guard::WindowGuardSpec> window;
  std::string session_id;
  // The step identifier of this invocation; an empty one stays an empty text.
  std::optional<std::string> step_id;
  std::uint64_t run_id = 0;
  // The caller's stop request: a tool that blocks for long (wait) ends early when it is requested.
  // A default token is never requested.
  std::stop_token stop;
  // The window a pointer tool's point must fall in, as the top-level window there (not as the
  // foreground window: a run works while our own strip holds the focus); absent unless set.
  std::optional<window_guard::WindowGuardSpec> point_window;
  // The caller's look at the screen: read_screen keeps its captures there (in memory, or written
  // beside the search), and locate_target reads their pixels from there. None: captures are files.
  screen::LookCaptures* captures = nullptr;
  // The template files the caller's run keeps decoded (a tracking run reads the same ones each
  // tick); none: every search decodes them.
  matcher::ReuseDecodedFiles* decoded_templates = nullptr;
};

}  // namespace velto::tools
