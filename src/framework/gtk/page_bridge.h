// The page end of the bridge as the host installs it: the script every page of our scheme gets
// before its own scripts run (window.__VELTO_IPC__: invoke, listen, unlisten; one transport, the
// script message handler "velto"), the reply envelope, the JavaScript that hands an event over, and
// the host's end of a long message in parts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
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

// What a page asks of its window to have its live-recording mark drawn for it
// (live_mark_painter.h), with the argument {"rect": {"x", "y", "width", "height"}}: the mark's box in
// CSS pixels of the viewport; {"rect": null} for no mark. Answered null, or why not.
inline constexpr std::string_view kLiveMarkCommand = "plugin:window|draw_live_mark";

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
// The same for a text that grows from `source` into `text` while it is read.
std::expected<PageCall, std::string> parse_page_message(json_record::TextSource& source, std::string& text);

// A long message leaves the page in parts, each "\x01<id>/<index>/<count>/" and a slice of its text:
// the web view hands each message over on the GTK thread, whole, and one of tens of megabytes held
// that thread for a quarter of a second. The page sends the parts of one message one after the other,
// a few ahead of the answers; each part before the last is answered at once with null, the last is
// answered as the whole message.
inline constexpr char kPartMark = '\x01';
inline constexpr std::size_t kPartChars = 128 * 1024;  // the page's slice, in UTF-16 code units
// The parts the page posts before the host has answered: the web view hands over all that wait in
// one go, half a millisecond of the GTK thread each, and with four ahead the page waited for the
// answers of each four before it posted the next.
inline constexpr std::size_t kPartsAhead = 16;

class PageMessageStream;

class MessageParts {
 public:
  // What one message gives: its text when it was not sent in parts; for a part, the stream that its
  // slices go to: `started` with the first part (read it from there while the rest comes),
  // `complete` with the last (nothing more will be added). A part between gives neither.
  struct Taken {
    std::optional<std::string> whole;
    std::shared_ptr<PageMessageStream> started;
    std::shared_ptr<PageMessageStream> complete;
  };

  MessageParts() = default;
  MessageParts(const MessageParts&) = delete;
  MessageParts& operator=(const MessageParts&) = delete;
  ~MessageParts() { abandon(); }

  // Takes one message as the page sent it. A part that does not follow the one before (another id, an
  // index out of turn, a count that changed), or a whole message between two parts, abandons the
  // stream of the parts so far and is refused with "malformed page message part".
  std::expected<Taken, std::string> take(std::string message);

  // The page that was sending parts is gone (a new document, the window closed): its stream is
  // abandoned, and the next message starts afresh.
  void abandon();

 private:
  std::shared_ptr<PageMessageStream> stream_;
  std::uint64_t id_ = 0;
  std::uint64_t next_ = 0;  // the index of the next part; 0 when none is kept
  std::uint64_t count_ = 0;
};

// The text of one message in parts as its slices come, for a reader on another thread: parsing 1.9 MB
// after the last of its fifteen parts came took longer than their coming, so the parse runs while
// they come (json_record::TextSource). The GTK thread adds the slices; the reader's append_next
// waits for the next one, and answers false once the last was read or the stream was abandoned.
class PageMessageStream final : public json_record::TextSource {
 public:
  // GTK thread (MessageParts).
  void add(std::string slice);
  void finish();
  void abandon();
  std::size_t size() const { return size_; }  // bytes added so far

  bool append_next(std::string& text) override;

  // Parses the message as it comes; once, on any thread: the first caller parses, a later one
  // returns at once. Started on a worker with the first part.
  void read();
  // The message as read: runs read() here when no one has started it, or waits for its end.
  std::expected<PageCall, std::string> call();

 private:
  enum class Phase : std::uint8_t { idle, reading, read };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> slices_;  // guarded by mutex_, and the three below
  bool finished_ = false;
  bool abandoned_ = false;
  Phase phase_ = Phase::idle;
  std::shared_ptr<std::expected<PageCall, std::string>> result_;
  std::size_t size_ = 0;  // GTK thread
};

}  // namespace velto::framework::gtk
