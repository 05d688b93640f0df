/*
 * Turns click statuses and stop reasons into fixed texts and ranks the reasons against each other.
 * The texts and ranks come from switches without a default branch, each followed by a return that
 * catches a byte outside the enumeration. `replaces` builds on the ranking and keeps no state: the
 * caller holds the stored reason and passes it in with each new one.
 */
#include "click_controller/stop_reason.h"

namespace velto::click_controller {

std::string_view status_text(ClickStatus status) {
  switch (status) {
    case ClickStatus::Idle: return "Idle";
    case ClickStatus::Running: return "Running";
    case ClickStatus::Stopped: return "Stopped";
    case ClickStatus::Error: return "Error";
  }
  return "Error";
}

std::string_view stop_reason_code(StopReason reason) {
  switch (reason) {
    case StopReason::RateLimitExceeded: return "internal_error";
    case StopReason::DurationExceeded: return "max_duration";
    case StopReason::PanicTriggered: return "panic_hotkey";
    case StopReason::WindowNotFound: return "window_not_found";
    case StopReason::WindowActivateFailed: return "window_activate_failed";
    case StopReason::WindowNotForeground: return "window_not_foreground";
    case StopReason::WindowClosed: return "window_closed";
    case StopReason::WindowTargetOutOfBounds: return "window_target_out_of_bounds";
  }
  // An unlisted value gets the same code as RateLimitExceeded, so this code alone does not tell
  // the two apart.
  return "internal_error";
}

std::string_view stop_reason_name(StopReason reason) {
  switch (reason) {
    case StopReason::RateLimitExceeded: return "RateLimitExceeded";
    case StopReason::DurationExceeded: return "DurationExceeded";
    case StopReason::PanicTriggered: return "PanicTriggered";
    case StopReason::WindowNotFound: return "WindowNotFound";
    case StopReason::WindowActivateFailed: return "WindowActivateFailed";
    case StopReason::WindowNotForeground: return "WindowNotForeground";
    case StopReason::WindowClosed: return "WindowClosed";
    case StopReason::WindowTargetOutOfBounds: return "WindowTargetOutOfBounds";
  }
  return "RateLimitExceeded";
}

int stop_reason_priority(StopReason reason) {
  switch (reason) {
    case StopReason::RateLimitExceeded: return 1;
    case StopReason::DurationExceeded: return 2;
    case StopReason::PanicTriggered: return 4;
    case StopReason::WindowNotFound:
    case StopReason::WindowActivateFailed:
    case StopReason::WindowNotForeground:
    case StopReason::WindowClosed:
    case StopReason::WindowTargetOutOfBounds: return 3;
  }
  // Lies below every listed rank, so an unlisted value cannot displace a listed reason that is
  // already stored.
  return 0;
}

bool replaces(std::optional<StopReason> stored, StopReason offered) {
  // The empty case is tested first because `*stored` needs a value. With WindowClosed (3) stored,
  // PanicTriggered (4) replaces it, while WindowNotFound (3) and DurationExceeded (2) do not.
  return !stored || stop_reason_priority(offered) > stop_reason_priority(*stored);
}

}  // namespace velto::click_controller
