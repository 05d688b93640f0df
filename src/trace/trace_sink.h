// Sending a TraceEvent to the pages as the application event "trace-event", and the echo switch
// TRACE_EVENT_LOG that mirrors every emission on standard error.
#pragma once

#include <span>
#include <string_view>

#include "framework/event_emitter.h"
#include "trace/trace_event.h"

namespace velto::trace {

inline constexpr std::string_view kTraceEventName = "trace-event";
inline constexpr std::string_view kTraceEventLogVariable = "TRACE_EVENT_LOG";

// The echo switch rule for a value of TRACE_EVENT_LOG (nullptr when unset): on for exactly "1" or
// "true" in any letter case, off for everything else. Setup applies the same rule.
bool trace_event_log_value_enabled(const char* value);

// TRACE_EVENT_LOG, read on first use and kept for the life of the process.
bool trace_event_log_enabled();

// Sends `record` as "trace-event" to every page and in-process listener. Failures are written to
// standard error ("[Trace] Failed to emit trace-event via app handle: <error>") and not retried;
// with the echo switch on, each emission is announced and its success reported there too.
void emit_trace_event(framework::EventEmitter& app, const TraceEvent& record);

// The same for several records, in order: a page is handed them together (one message instead of
// one per record); the echo lines and failures are those of each record.
void emit_trace_events(framework::EventEmitter& app, std::span<const TraceEvent> records);

}  // namespace velto::trace
