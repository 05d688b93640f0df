// The two events through which every step of a check, download or installation reaches the pages:
// "updater.status" with one status text and "updater.payload" with one object (keys in byte order).
// A failed send never stops a command.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/event_emitter.h"

namespace velto::updater {

inline constexpr std::string_view kStatusEvent = "updater.status";
inline constexpr std::string_view kPayloadEvent = "updater.payload";

void emit_status(framework::EventEmitter& app, std::string_view status);
// `payload` is a run-time object: nlohmann::json keeps its keys in byte order.
void emit_payload(framework::EventEmitter& app, const nlohmann::json& payload);

// "error" and then {"error_code": code}.
void emit_error(framework::EventEmitter& app, std::string_view code);

// The percentage of a download: count / length * 100, at most 100; none without a non-zero length.
std::optional<double> progress_percent(std::uint64_t count, std::optional<std::uint64_t> content_length);
// {"content_length", "downloaded_bytes", "progress"} of one received chunk.
nlohmann::json chunk_payload(std::uint64_t count, std::optional<std::uint64_t> content_length);

}  // namespace velto::updater
