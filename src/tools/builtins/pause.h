// The pause of a tool that blocks its caller (wait, the steps of a drag): it sleeps on the calling
// thread and wakes at once when the caller's stop request (ToolContext::stop) is made.
#pragma once

#include <cstdint>
#include <stop_token>

namespace velto::tools {

// Sleeps `ms` milliseconds, any count (a very long one sleeps in pieces the clock can hold). False
// when the stop request came first, or was already made; a token that can never be requested only
// sleeps.
bool pause_for(std::uint64_t ms, const std::stop_token& stop);

}  // namespace velto::tools
