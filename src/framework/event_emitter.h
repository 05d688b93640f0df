// Delivery of named application events to the pages and to in-process listeners. The application
// (framework/app.h) implements it; modules that send events depend on this interface alone, so that
// their tests can record what was sent.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velto::framework {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;

  // Sends `event` with its payload, given as compact JSON text, to every page and listener.
  // Returns the framework's error text when the event could not be delivered.
  virtual std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) = 0;

  // Sends `event` once for each payload, in order, as emit would; a page is handed them together.
  // Returns the first error; the payloads after a failed one are still sent.
  virtual std::expected<void, std::string> emit_all(std::string_view event, std::span<const std::string> payloads) {
    std::expected<void, std::string> result;
    for (const auto& payload : payloads) {
      auto sent = emit(event, payload);
      if (result && !sent) result = std::move(sent);
    }
    return result;
  }

  // As emit_all, for payloads that are JSON by the way they were made (each written by the JSON
  // library, or put together of such texts): they are not read again to check it, which cost a
  // tenth of a recording's streaming of its events.
  virtual std::expected<void, std::string> emit_all_written(std::string_view event,
                                                            std::span<const std::string> payloads) {
    return emit_all(event, payloads);
  }
};

// Sends an event whose loss changes nothing for the sender: a page that missed it learns the state
// again from its next call or event. A failure is let go, and said on standard error the first time
// each event name fails, so that a broken channel shows without a line for every click.
void emit_or_let_go(EventEmitter& events, std::string_view event, std::string_view payload_json);

}  // namespace velto::framework
