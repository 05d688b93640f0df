// The page end of the bridge as the host installs it: the script every page of our scheme gets
// before its own scripts run (window.__VELTO_IPC__: invoke, listen, unlisten; one transport, the
// script message handler "velto"), the reply envelope, and the JavaScript that hands an event over.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/page_commands.h"
#include "framework/responder.h"

namespace velto::framework {
class App;
}

namespace velto::framework::gtk {

inline constexpr std::string_view kMessageHandlerName = "velto";

struct PageBridgeSettings {
  App* app = nullptr;
  const AppInfo* info = nullptr;
};

// The script injected at document start into the top frame of our pages in window `label`.
std::string bridge_script(std::string_view label);

// The text a reply reaches the page as: {"ok":true|false,"value":<the reply's JSON>}.
std::string reply_envelope(const Reply& reply);

// The JavaScript that hands `event` with its JSON payload to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload_json);

// A page's message, parsed: the command name and its argument object (an empty object when absent).
// Error text for anything else.
struct PageCall {
  std::string name;
  nlohmann::json args;
};
std::expected<PageCall, std::string> parse_page_message(std::string_view text);

}  // namespace velto::framework::gtk
