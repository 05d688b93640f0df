// In-memory stand-ins for the application's event delivery: one that records what was sent, one
// that fails the way the framework reports a failure.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "framework/event_emitter.h"

namespace velto::trace::testing {

class RecordingEmitter : public framework::EventEmitter {
 public:
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override {
    sent.emplace_back(std::string(event), std::string(payload_json));
    return {};
  }
  std::vector<std::pair<std::string, std::string>> sent;
};

class FailingEmitter : public framework::EventEmitter {
 public:
  std::expected<void, std::string> emit(std::string_view, std::string_view) override {
    return std::unexpected("the event loop is gone");
  }
};

}  // namespace velto::trace::testing
