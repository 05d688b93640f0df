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

namespace velto::framework {

class App;

// A page sends either a JSON value (normally an object of camelCase arguments) or raw bytes.
using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<nlohmann::json, Bytes>;

class Invocation {
 public:
  // `app` outlives every invocation (the App shuts its jobs down before it goes).
  // `received_at`: when the call arrived, where it was read later (now when absent).
  Invocation(App& app, std::string name, Payload payload, std::string window_label, Responder responder,
             std::optional<std::string> written_payload = std::nullopt,
             std::optional<std::chrono::steady_clock::time_point> received_at = std::nullopt)
      : app_(&app),
        name_(std::move(name)),
        payload_(std::move(payload)),
        written_payload_(std::move(written_payload)),
        window_label_(std::move(window_label)),
        responder_(std::move(responder)),
        received_at_(received_at.value_or(std::chrono::steady_clock::now())) {}

  Invocation(Invocation&&) noexcept = default;
  Invocation& operator=(Invocation&&) noexcept = default;

  App& app() const { return *app_; }
  // The name exactly as the page sent it.
  const std::string& name() const { return name_; }
  const Payload& payload() const { return payload_; }
  // The JSON payload, or nullptr when the page sent raw bytes.
  const nlohmann::json* json() const { return std::get_if<nlohmann::json>(&payload_); }
  // The JSON payload as the page wrote it, when it came as text. A parsed value holds each key
  // once; this text still holds a key the page gave twice, for the readers that refuse it.
  const std::optional<std::string>& written_payload() const { return written_payload_; }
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
  std::optional<std::string> written_payload_;
  std::string window_label_;
  Responder responder_;
  std::chrono::steady_clock::time_point received_at_;
};

// Receives every call; returns true when it took the call (answered it, or handed it to a job that
// answers later) and false for a name it does not know, after letting the invocation go.
using CommandHandler = std::function<bool(Invocation)>;

}  // namespace velto::framework
