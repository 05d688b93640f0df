// The "--trace-mock" mode: a fixed sample trace of one agent session, written through the trace log
// writer into "logs" under the current directory, without any window. It exercises the whole log
// path (set-up, trace log records, flushing) on its own.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velto::trace {

inline constexpr std::string_view kTraceMockSwitch = "--trace-mock";

// True when any argument, the program path included, is exactly "--trace-mock".
bool mock_trace_requested(std::span<char* const> args);

// Writes the sample trace and flushes it. Errors: "failed to resolve current dir: <reason>", the
// log set-up's error texts, or a failure of the random source.
std::expected<void, std::string> run_mock_trace();

// The payload as an object ({"value": payload} unless it is one) with "agent_run_uid" set.
nlohmann::json with_agent_run_uid(nlohmann::json payload, std::string_view agent_run_uid);

}  // namespace velto::trace
