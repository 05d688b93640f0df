// The set-up step: everything the rest of the program relies on, created in a fixed order on the
// event-loop thread before the loop runs. An error stops it; the program then ends (exit code 101).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "main/app_context.h"

namespace velto::framework {
class App;
}

namespace velto::main {

inline constexpr std::string_view kTrayExitId = "tray_exit";
inline constexpr std::string_view kTrayExitText = "退出";

// Set once by setup: "config.json" in the configuration folder, and the "templates" folder in the
// data folder. A later set leaves the first value.
bool set_config_path(std::filesystem::path path);
std::optional<std::filesystem::path> config_path();
bool set_template_root(std::filesystem::path path);
std::optional<std::filesystem::path> template_root();

std::expected<void, std::string> setup(framework::App& app, const AppContext& context);

}  // namespace velto::main
