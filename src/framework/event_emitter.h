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

}  // namespace velto::framework
