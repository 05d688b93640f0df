// The shell's commands as the command table will list them, and the interim handler that answers
// them until the dispatcher exists: exit_app, open_mini_window, minimize_to_tray, the three capture
// overlay commands, and get_platform (which the plain page roots call to prove the bridge).
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/invocation.h"

namespace velto::framework {
class App;
}

namespace velto::main {

// Command: asks the application to end with exit code 0. Null.
std::expected<nlohmann::json, std::string> exit_app(framework::App& app);

// Command: the platform name the pages know, "windows".
std::expected<nlohmann::json, std::string> get_platform();

// Answers the commands above and declines every other name ("Command {name} not found").
// `on_answered` (may be empty) hears the name and outcome of every answered call.
framework::CommandHandler interim_command_handler(std::function<void(const std::string&, bool)> on_answered = {});

}  // namespace velto::main
