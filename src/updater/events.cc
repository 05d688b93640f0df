/*
 * Sends update progress to the pages as JSON text under two event names. An error goes out as a
 * status followed by a payload, and the payload of a chunk takes its percentage from the same rule
 * that leaves it out when the length is unknown.
 */
#include "updater/events.h"
#include "framework/event_emitter.h"

#include <algorithm>
#include <string>

namespace velto::updater {

void emit_status(framework::EventEmitter& app, std::string_view status) {
  framework::emit_or_let_go(app, kStatusEvent, nlohmann::json(std::string(status)).dump());
}

void emit_payload(framework::EventEmitter& app, const nlohmann::json& payload) {
  framework::emit_or_let_go(app, kPayloadEvent, payload.dump());
}

void emit_error(framework::EventEmitter& app, std::string_view code) {
  emit_status(app, "error");
  emit_payload(app, {{"error_code", std::string(code)}});
}

std::optional<double> progress_percent(std::uint64_t count, std::optional<std::uint64_t> content_length) {
  if (!content_length || *content_length == 0) return std::nullopt;
  // 50 of 200 bytes give 25; 250 of 200 would give 125 and is capped at 100.
  return std::min(static_cast<double>(count) / static_cast<double>(*content_length) * 100.0, 100.0);
}

nlohmann::json chunk_payload(std::uint64_t count, std::optional<std::uint64_t> content_length) {
  nlohmann::json payload = nlohmann::json::object();
  const auto progress = progress_percent(count, content_length);
  // The key is present even without a percentage, as null. A length of 0 gives a null progress
  // beside a content_length of 0.
  payload["progress"] = progress ? nlohmann::json(*progress) : nlohmann::json(nullptr);
  payload["downloaded_bytes"] = count;
  payload["content_length"] = content_length ? nlohmann::json(*content_length) : nlohmann::json(nullptr);
  return payload;
}

}  // namespace velto::updater
