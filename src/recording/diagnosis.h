// The keyboard-hook diagnosis: runs the hook thread against the foreground window for a while and
// counts what arrives, without recording anything. It holds the hooks for its whole run, so the
// recorder counts as busy meanwhile (recorder.h).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "recording/recorded_event.h"
#include "recording/recorder.h"

namespace velto::recording {

// Blocks for `duration_ms` (at least 100 ms; up to 50 ms more). Errors: "recording_active" (the
// recorder is busy), "recording_window_not_found" (no usable foreground window),
// "recording_hook_failed" (the hook thread did not start).
std::expected<KeyboardHookDiagnosis, std::string> run_keyboard_hook_diagnosis(RecorderManager& recorder,
                                                                              std::uint64_t duration_ms);

}  // namespace velto::recording
