// The page command `capture_template`: runs the capture_template tool through a fresh tool registry
// (so without a window: the rectangle is in desktop pixels, or in pixels of the given image) and
// sends the call's "tool.invoke" and "tool.result" trace records to the pages.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/capture_rect.h"
#include "framework/event_emitter.h"
#include "tools/tool_registry.h"

namespace velto::tools::capture_template {

using RegistryBuilder = std::function<tools::ToolRegistry(std::string session_id, std::uint64_t run_id)>;

// The next command run id, process-wide, starting at 1.
std::uint64_t next_command_run_id();

// Answers the tool's data ({"template_h","template_path","template_ref","template_w"}) or its error
// code, "CAPTURE_INTERNAL_ERROR" when a failed result carries none. Each call takes the next run id
// and a new session id, shared by its two trace records. `build` is tools::build_registry unless a
// test gives its own.
std::expected<nlohmann::json, std::string> capture_template_command(framework::EventEmitter& app,
                                                                    const config::CaptureTemplateInput& input,
                                                                    const RegistryBuilder& build = {});

}  // namespace velto::tools::capture_template
