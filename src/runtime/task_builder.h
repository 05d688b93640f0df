// Building a run's task from a copy of the settings: the active template set and variant of the
// dynamic-track mode, the window to work in, and the tuning keys.
#pragma once

#include <cstdint>
#include <string>

#include "config/app_config.h"
#include "runtime/runtime_task.h"

namespace velto::runtime {

// Never fails: missing or unusable values fall back as the settings' defaults say. `desktop_hwnd`
// (0: none) stands in for a set without a window.
RuntimeTask build_runtime_task(const config::AppConfig& config, std::uint64_t run_id, std::string session_id,
                               std::uint64_t desktop_hwnd);

}  // namespace velto::runtime
