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

// The longest a diagnosis runs, whatever it is asked: it locks every skill out while it runs.
inline constexpr std::uint64_t kMaxDiagnosisMs = 60000;

// Blocks for `duration_ms` (at least 100 ms, at most kMaxDiagnosisMs; up to 50 ms more), or until
// RecorderManager::stop_diagnosis, which ends it with `stoppedEarly`; the answer reports the
// duration asked for. Errors: "recording_active" (the
// recorder is busy), "recording_window_not_found" (no usable foreground window),
// "recording_hook_failed" (the hook thread did not start).
std::expected<KeyboardHookDiagnosis, std::string> run_keyboard_hook_diagnosis(RecorderManager& recorder,
                                                                              std::uint64_t duration_ms);

}  // namespace velto::recording
