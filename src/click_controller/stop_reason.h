// The status of a click run (`ClickStatus`) and why a run ended (`StopReason`): their codes, their
// names and the priority rule that decides which reason stays when several arrive for one run.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velto::click_controller {

enum class ClickStatus : std::uint8_t { Idle, Running, Stopped, Error };

// "Idle", "Running", "Stopped", "Error": the form command answers and events carry.
std::string_view status_text(ClickStatus status);

// The order is part of the contract: reasons are passed and stored as this byte.
enum class StopReason : std::uint8_t {
  RateLimitExceeded,
  DurationExceeded,
  PanicTriggered,
  WindowNotFound,
  WindowActivateFailed,
  WindowNotForeground,
  WindowClosed,
  WindowTargetOutOfBounds,
};

// "internal_error", "max_duration", "panic_hotkey", "window_not_found", ...: what answers and the log carry.
std::string_view stop_reason_code(StopReason reason);
// "RateLimitExceeded", "DurationExceeded", ...: the diagnostic form.
std::string_view stop_reason_name(StopReason reason);
// PanicTriggered 4, the window reasons 3, DurationExceeded 2, RateLimitExceeded 1.
int stop_reason_priority(StopReason reason);

// What the click_stop log record says of a run that ended without a reason.
inline constexpr std::string_view kUserStopCode = "user_stop";

// Whether `offered` replaces `stored` under the priority rule: when nothing is stored, or when it
// is strictly more urgent (so of two reasons of equal priority the first stays).
bool replaces(std::optional<StopReason> stored, StopReason offered);

}  // namespace velto::click_controller
