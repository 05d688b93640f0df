// One command call from a page: the command's name, its payload, the window that sent it and the
// Responder that settles it. The command handler installed on the App (app.h) receives each call
// by value and owns it from then on; an asynchronous command moves it into a job (job_runtime.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/responder.h"
#include "json_record/node.h"

namespace velto::framework {

class App;

// A page sends either a JSON value (normally an object of camelCase arguments) or raw bytes. The
// arguments a page wrote as text come as the record reader read them (json_record::Node, without
// positions): a key given twice is still there for the readers that refuse it, and a request of
// megabytes is not read a second time.
using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<nlohmann::json, Bytes, json_record::Node>;

class Invocation {
 public:
  // `app` outlives every invocation (the App shuts its jobs down before it goes).
  // `received_at`: when the call arrived, where it was read later (now when absent).
  Invocation(App& app, std::string name, Payload payload, std::string window_label, Responder responder,
             std::optional<std::chrono::steady_clock::time_point> received_at = std::nullopt)
      : app_(&app),
        name_(std::move(name)),
        payload_(std::move(payload)),
        window_label_(std::move(window_label)),
        responder_(std::move(responder)),
        received_at_(received_at.value_or(std::chrono::steady_clock::now())) {}

  Invocation(Invocation&&) noexcept = default;
  Invocation& operator=(Invocation&&) noexcept = default;

  App& app() const { return *app_; }
  // The name exactly as the page sent it.
  const std::string& name() const { return name_; }
  const Payload& payload() const { return payload_; }
  // The JSON payload, or nullptr when the page sent raw bytes. Arguments read from the page's text
  // are made a JSON value on the first call only (a key given twice keeps its last value): the
  // command readers read the tree itself.
  const nlohmann::json* json() const {
    if (const auto* value = std::get_if<nlohmann::json>(&payload_)) return value;
    const auto* written = std::get_if<json_record::Node>(&payload_);
    if (written == nullptr) return nullptr;
    if (!written_json_) written_json_ = json_record::to_json(*written);
    return &*written_json_;
  }
  // The arguments as the page wrote them, when it sent text; nullptr otherwise.
  const json_record::Node* written() const { return std::get_if<json_record::Node>(&payload_); }
  // Label of the window whose page sent the call.
  const std::string& window_label() const { return window_label_; }
  Responder& responder() { return responder_; }
  // When the call was received, before any job of its ran: the calls of one page are stamped in the
  // order it sent them, which is the order a stop and a start count in.
  std::chrono::steady_clock::time_point received_at() const { return received_at_; }

 private:
  App* app_;
  std::string name_;
  Payload payload_;
  // json() of written arguments; an invocation is used by one thread at a time.
  mutable std::optional<nlohmann::json> written_json_;
  std::string window_label_;
  Responder responder_;
  std::chrono::steady_clock::time_point received_at_;
};

// Receives every call; returns true when it took the call (answered it, or handed it to a job that
// answers later) and false for a name it does not know, after letting the invocation go.
using CommandHandler = std::function<bool(Invocation)>;

}  // namespace velto::framework
