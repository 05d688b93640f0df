#include "framework/gtk/page_bridge.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "json_record/node.h"

namespace velto::framework::gtk {
namespace {

// Kept in one piece so that the page sees one frozen object; `dispatch` is how the host delivers.
constexpr std::string_view kScript = R"JS((() => {
  if (window.__VELTO_IPC__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velto;
  // The listeners by id, and by event: a dispatch, a thousand a second while a recording streams,
  // looks at the listeners of its own event only.
  const listeners = new Map();
  const byEvent = new Map();
  let nextId = 1;
  let nextPart = 1;
  // Every message leaves through one queue, so that none lands between the parts of another. The
  // parts of a long message go __PARTS_AHEAD__ ahead of the host's answers at most: the web view hands
  // over all the messages that wait in one go, and hundreds of parts at once held the host's thread.
  // A message counts as sent once its last part is posted: its answer may come much later.
  let queue = Promise.resolve();
  const send = (texts) => {
    const posted = queue.then(async () => {
      const ahead = [];
      for (let i = 0; i + 1 < texts.length; ++i) {
        ahead.push(handler.postMessage(texts[i]).catch(() => {}));
        if (ahead.length >= __PARTS_AHEAD__) await ahead.shift();
      }
      return { answer: handler.postMessage(texts[texts.length - 1]) };
    });
    queue = posted.then(() => {}, () => {});
    return posted.then((sent) => sent.answer);
  };
  // The host sends the page only the events that it listens to; it is told before the page's next call.
  const tell = (cmd, event) => {
    if (handler) send([JSON.stringify({ cmd, args: { event } })]).catch(() => {});
  };
  const ipc = {
    label: __LABEL__,
    invoke(cmd, args) {
      if (!handler) return Promise.reject('the host bridge is not available');
      const message = JSON.stringify({ cmd, args: args === undefined || args === null ? {} : args });
      let texts = [message];
      if (message.length > __PART_CHARS__) {
        // In parts, none of which splits a character of two code units.
        const id = nextPart++;
        const slices = [];
        for (let at = 0; at < message.length;) {
          let end = Math.min(message.length, at + __PART_CHARS__);
          const unit = message.charCodeAt(end - 1);
          if (end < message.length && unit >= 0xd800 && unit <= 0xdbff) end -= 1;
          slices.push(message.slice(at, end));
          at = end;
        }
        texts = slices.map((slice, i) => '\x01' + id + '/' + i + '/' + slices.length + '/' + slice);
      }
      return send(texts).then((text) => {
        const reply = JSON.parse(text);
        if (reply.ok) return reply.value;
        throw reply.value;
      });
    },
    listen(event, callback) {
      const id = nextId++;
      let ofEvent = byEvent.get(event);
      if (ofEvent === undefined) {
        tell('__LISTEN__', event);
        ofEvent = new Map();
        byEvent.set(event, ofEvent);
      }
      listeners.set(id, event);
      ofEvent.set(id, callback);
      return id;
    },
    unlisten(id) {
      const event = listeners.get(id);
      if (!listeners.delete(id)) return false;
      const ofEvent = byEvent.get(event);
      ofEvent.delete(id);
      if (ofEvent.size === 0) {
        byEvent.delete(event);
        tell('__UNLISTEN__', event);
      }
      return true;
    },
    // Every listener of the event when it came is called, in the order they listened; one that
    // listens meanwhile hears the next one.
    dispatch(event, payload) {
      const ofEvent = byEvent.get(event);
      if (ofEvent === undefined) return;
      for (const [id, callback] of [...ofEvent]) {
        try {
          callback({ event, id, payload });
        } catch (error) {
          console.error('event listener failed', event, error);
        }
      }
    },
  };
  Object.defineProperty(window, '__VELTO_IPC__', { value: Object.freeze(ipc), writable: false, configurable: false });
})();)JS";

}  // namespace

std::string bridge_script(std::string_view label) {
  std::string script(kScript);
  std::string quoted = nlohmann::json(std::string(label)).dump();
  script.replace(script.find("__LABEL__"), 9, quoted);
  script.replace(script.find("__LISTEN__"), 10, kListenCommand);
  script.replace(script.find("__UNLISTEN__"), 12, kUnlistenCommand);
  script.replace(script.find("__PART_CHARS__"), 14, std::to_string(kPartChars));
  script.replace(script.find("__PART_CHARS__"), 14, std::to_string(kPartChars));
  script.replace(script.find("__PARTS_AHEAD__"), 15, std::to_string(kPartsAhead));
  script.replace(script.find("__PARTS_AHEAD__"), 15, std::to_string(kPartsAhead));
  return script;
}

void append_event(std::string& batch, std::string_view event, std::string_view payload_json) {
  batch += batch.empty() ? "[[\"" : ",[\"";
  batch += event;  // a checked name: letters, digits and -/:_. need no escape
  batch += "\",";
  batch += payload_json;
  batch += ']';
}

std::string reply_envelope(const Reply& reply) {
  // Sized at once: an answer can be megabytes, and each growth copies it.
  constexpr std::string_view ok = R"({"ok":true,"value":)", failed = R"({"ok":false,"value":)";
  const std::string_view head = reply.ok ? ok : failed;
  std::string envelope;
  envelope.reserve(head.size() + reply.json.size() + 1);
  envelope.append(head).append(reply.json).push_back('}');
  return envelope;
}

namespace {

// Reads "<digits>/" off the front of `text`.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  std::uint64_t value = 0;
  std::size_t at = 0;
  for (; at < text.size() && at < 19 && text[at] >= '0' && text[at] <= '9'; ++at) value = value * 10 + (text[at] - '0');
  if (at == 0 || at >= text.size() || text[at] != '/') return std::nullopt;
  text.remove_prefix(at + 1);
  return value;
}

}  // namespace

std::expected<MessageParts::Taken, std::string> MessageParts::take(std::string message) {
  const auto refuse = [this] {
    abandon();
    return std::unexpected(std::string("malformed page message part"));
  };
  if (message.empty() || message.front() != kPartMark) {
    // A whole message between two parts: the page never sends one there.
    if (next_ != 0) return refuse();
    return Taken{std::move(message), nullptr, nullptr};
  }
  std::string_view rest(message);
  rest.remove_prefix(1);
  const auto id = take_number(rest);
  const auto index = take_number(rest);
  const auto count = take_number(rest);
  const bool follows = id && index && count && *index < *count && *index == next_ &&
                       (next_ == 0 || (*id == id_ && *count == count_));
  if (!follows) return refuse();
  Taken taken;
  if (next_ == 0) {
    stream_ = std::make_shared<PageMessageStream>();
    taken.started = stream_;
    id_ = *id;
    count_ = *count;
  }
  // The slice alone: a part is up to a few hundred kilobytes, and its head is a few bytes.
  message.erase(0, message.size() - rest.size());
  stream_->add(std::move(message));
  next_ = *index + 1;
  if (next_ < count_) return taken;
  next_ = 0;
  stream_->finish();
  taken.complete = std::exchange(stream_, nullptr);
  return taken;
}

void MessageParts::abandon() {
  if (stream_) std::exchange(stream_, nullptr)->abandon();
  next_ = 0;
}

void PageMessageStream::add(std::string slice) {
  size_ += slice.size();
  {
    std::lock_guard lock(mutex_);
    slices_.push_back(std::move(slice));
  }
  changed_.notify_all();
}

void PageMessageStream::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

void PageMessageStream::abandon() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    slices_.clear();
  }
  changed_.notify_all();
}

bool PageMessageStream::append_next(std::string& text) {
  std::string slice;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !slices_.empty() || finished_ || abandoned_; });
    if (abandoned_ || slices_.empty()) return false;
    slice = std::move(slices_.front());
    slices_.pop_front();
  }
  // Outside the lock: the GTK thread adds the next slice meanwhile.
  if (text.empty()) {
    text = std::move(slice);
  } else {
    text.append(slice);
  }
  return true;
}

void PageMessageStream::read() {
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::idle) return;
    phase_ = Phase::reading;
  }
  std::string text;
  auto call = std::make_shared<std::expected<PageCall, std::string>>(parse_page_message(*this, text));
  {
    std::lock_guard lock(mutex_);
    result_ = std::move(call);
    phase_ = Phase::read;
  }
  changed_.notify_all();
}

std::expected<PageCall, std::string> PageMessageStream::call() {
  read();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return phase_ == Phase::read; });
  return std::move(*result_);
}

namespace {

std::expected<PageCall, std::string> page_call(json_record::Result<json_record::Node> node, std::string_view text) {
  if (!node) return std::unexpected(node.error().text());
  if (node->kind != json_record::Node::Kind::object) return std::unexpected(std::string("malformed page message"));
  // A key given twice would leave the choice of command or arguments to whichever reader looks:
  // refused, as the readers of command arguments refuse theirs.
  json_record::Node* cmd = nullptr;
  json_record::Node* args = nullptr;
  for (auto& member : node->members) {
    json_record::Node** slot = member.key == "cmd" ? &cmd : member.key == "args" ? &args : nullptr;
    if (slot == nullptr) continue;
    if (*slot != nullptr) return std::unexpected(json_record::locate(json_record::duplicate_field(member.key, member.key_end), text).text());
    *slot = &member.value;
  }
  // An empty name is a name like any other: the command layer answers that it is not found.
  if (cmd == nullptr || cmd->kind != json_record::Node::Kind::string) {
    return std::unexpected(std::string("page message without a command name"));
  }
  PageCall call{std::move(cmd->string), {}};
  call.args.kind = json_record::Node::Kind::object;
  if (args != nullptr && !args->is_null()) call.args = std::move(*args);
  return call;
}

}  // namespace

// Read with the record reader and its nesting limit: a message nested deeper than any command
// argument may be would otherwise be copied and freed recursively, deep enough to end the thread.
// The whole text is read, so a NUL and whatever follows it is refused as text after the value.
// Positions are kept for the message's own keys only: the arguments are read as parsed values.
std::expected<PageCall, std::string> parse_page_message(std::string_view text) {
  return page_call(json_record::parse_outer_positions(text), text);
}

std::expected<PageCall, std::string> parse_page_message(json_record::TextSource& source, std::string& text) {
  auto node = json_record::parse_outer_positions(source, text);
  return page_call(std::move(node), text);
}

}  // namespace velto::framework::gtk
