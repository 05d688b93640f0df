// The page end of the bridge as the host installs it: the script every page of our scheme gets
// before its own scripts run (window.__VELTO_IPC__: invoke, listen, unlisten; one transport, the
// script message handler "velto"), the reply envelope, and the JavaScript that hands an event over.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/page_commands.h"
#include "framework/responder.h"
#include "json_record/node.h"

namespace velto::framework {
class App;
}

namespace velto::framework::gtk {

inline constexpr std::string_view kMessageHandlerName = "velto";

class PageCallOrder;

struct PageBridgeSettings {
  App* app = nullptr;
  const AppInfo* info = nullptr;
  // Where the pages' messages wait their turn (page_call_order.h); read at once when absent.
  std::shared_ptr<PageCallOrder> order;
};

// The script injected at document start into the top frame of our pages in window `label`.
std::string bridge_script(std::string_view label);

// The text a reply reaches the page as: {"ok":true|false,"value":<the reply's JSON>}.
std::string reply_envelope(const Reply& reply);

// What the bridge tells the host when the page starts listening to an event and when it stops
// (its last listener of that event goes), with the argument {"event": <name>}: a window hands its
// page only the events that it listens to, so that a page is not woken for events it ignores.
inline constexpr std::string_view kListenCommand = "plugin:event|listen";
inline constexpr std::string_view kUnlistenCommand = "plugin:event|unlisten";

// The body of the function that hands events to the page's listeners, called with the argument
// `batch`: the JSON text of an array of [name, payload] pairs in the order the events were sent
// (`append_event`). One fixed text for every call: the web process keeps each distinct script it
// has run, so a script per event with its data written in grew the page's memory with every event
// of a long run. The events that wait together go in one call: each call costs the web process a
// message and a task of its own, more than the page's own work when events come by the thousand.
inline constexpr std::string_view kDispatchBody =
    "if (window.__VELTO_IPC__) for (const [event, payload] of JSON.parse(batch)) window.__VELTO_IPC__.dispatch(event, payload);";

// Adds one event to a batch text (empty for a new batch, which this opens); the name is a checked
// event name and the payload JSON text. Close the batch with "]" before handing it over.
void append_event(std::string& batch, std::string_view event, std::string_view payload_json);

// A long message leaves the page in parts, each "\x01<id>/<index>/<count>/" and a slice of its text:
// the web view hands each message over on the GTK thread, whole, and one of tens of megabytes held
// that thread for a quarter of a second. The page sends the parts of one message one after the other,
// a few ahead of the answers; each part before the last is answered at once with null, the last is
// answered as the whole message.
inline constexpr char kPartMark = '\x01';
inline constexpr std::size_t kPartChars = 128 * 1024;  // the page's slice, in UTF-16 code units
inline constexpr std::size_t kPartsAhead = 4;  // the parts the page posts before the host has answered

class MessageParts {
 public:
  // Takes one message as the page sent it: a whole message comes back as it is; a part is kept and
  // nothing comes back until the last, which gives the joined text. A part that does not follow the
  // one before (another id, an index out of turn, a count that changed) drops what was kept and is
  // refused with "malformed page message part".
  std::expected<std::optional<std::string>, std::string> take(std::string message);

 private:
  std::string joined_;
  std::uint64_t id_ = 0;
  std::uint64_t next_ = 0;  // the index of the next part; 0 when none is kept
  std::uint64_t count_ = 0;
};

// A page's message, parsed: the command name (the empty name included) and its argument object (an
// empty object when absent). Text that is not JSON, or nests deeper than the record reader allows, is
// refused with the reader's error ("recursion limit exceeded at line 1 column 128"); anything else
// that is not {"cmd": <text>, ...} with "malformed page message" or "page message without a command
// name".
struct PageCall {
  std::string name;
  // The arguments as read (an empty object when absent or null), without positions: a key given
  // twice is still there, and the commands read this tree rather than the text again.
  json_record::Node args;
};
std::expected<PageCall, std::string> parse_page_message(std::string_view text);

}  // namespace velto::framework::gtk
