// The framework's own commands that pages may call, named "plugin:<module>|<command>": the few
// window, path and application queries the pages use. Every other framework command is refused
// with "Command {name} not allowed by ACL" before anything runs, whichever window asks. The
// back end's own commands never come here (app.h routes them to the command handler).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/responder.h"

namespace velto::framework {

class App;

inline constexpr std::string_view kFrameworkCommandPrefix = "plugin:";

struct AppInfo {
  std::string name;
  std::string version;
};

// "Command {name} not allowed by ACL".
std::string not_allowed_text(std::string_view name);

// True for every name of the framework's own form, granted or not.
bool is_framework_command(std::string_view name);

// True for the framework commands the pages are granted.
bool is_granted(std::string_view name);

// Runs the framework command `name` for the page of window `window_label` and answers through
// `sink` (on the calling thread). Arguments are a JSON object; the window commands act on the
// calling window. A refused name is answered with not_allowed_text.
void run_framework_command(App& app, const AppInfo& info, std::string_view name, const nlohmann::json& args,
                           std::string_view window_label, ReplySink sink);

}  // namespace velto::framework
