// Delivery of named application events to the pages and to in-process listeners. The application
// (framework/app.h) implements it; modules that send events depend on this interface alone, so that
// their tests can record what was sent.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velto::framework {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;

  // Sends `event` with its payload, given as compact JSON text, to every page and listener.
  // Returns the framework's error text when the event could not be delivered.
  virtual std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) = 0;
};

// Sends an event whose loss changes nothing for the sender: a page that missed it learns the state
// again from its next call or event. A failure is let go, and said on standard error the first time
// each event name fails, so that a broken channel shows without a line for every click.
void emit_or_let_go(EventEmitter& events, std::string_view event, std::string_view payload_json);

}  // namespace velto::framework
