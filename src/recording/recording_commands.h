// The bodies of the recording and replay commands (start_recording, stop_recording,
// push_recording_event, start_recording_replay, stop_recording_replay) and
// of diagnose_keyboard_hook; main's command table reads their arguments and answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "click_controller/click_controller.h"
#include "framework/app.h"
#include "framework/job_runtime.h"
#include "recording/recorded_event.h"
#include "recording/recorder.h"

namespace velto::recording {

// Whether a Find & Click run is active (the runtime's flag).
using RuntimeActiveCheck = std::function<bool()>;

// Refuses, in this order: "recording_active" (recording, replaying or diagnosing),
// "runtime_running", "tolvane_running" (the click loop runs), "recording already active" (a start
// that raced this one won), "recording_window_not_found" (options name a window that is not one),
// "recording_hook_failed". Otherwise starts the hooks and the consumer and answers the new session.
std::expected<RecordingSession, std::string> start_recording(framework::App& app,
                                                             const click_controller::ClickController& controller,
                                                             const std::shared_ptr<RecorderManager>& recorder,
                                                             const std::optional<StartRecordingOptions>& options,
                                                             const RuntimeActiveCheck& runtime_active);

// Ends the recording as completed by the user and answers it. Waits while the hooks and the
// consumer handle what the user did before the stop.
std::expected<RecordingResult, std::string> stop_recording(framework::App& app, RecorderManager& recorder);

// The command's form: stop_recording on the blocking pool, so that its wait never holds the thread
// that delivers the pages' calls (they go on being answered while a stop drains).
framework::Task<std::expected<RecordingResult, std::string>> stop_recording_job(framework::App& app,
                                                                               std::shared_ptr<RecorderManager> recorder);

// A recording takes its events only from the hooks: while one runs the event is accepted and
// dropped; otherwise "recording not active".
std::expected<void, std::string> push_recording_event(RecorderManager& recorder, const RecordedEvent& event);

// Plays a replay request to its end on the calling thread (replay::replay_recording in the program),
// or until its stop is requested. The last argument, called once nothing more plays and before the
// result goes out, frees the recorder for the next start (it is freed anyway when the runner returns).
using ReplayRunner = std::function<void(framework::App&, RecordingReplayRequest, std::uint64_t, std::stop_token,
                                        std::shared_ptr<std::atomic<bool>>, const std::function<void()>&)>;

// Refuses, in this order: "recording_active", "runtime_running", "tolvane_running", "recording
// already active", "replay_mode_invalid" (a mode other than "fixed" or "loop"). Otherwise turns the
// recorder to replaying, runs `run` on the blocking pool (the recorder turns idle again when it
// returns) and answers the replay's run number.
std::expected<ReplayStarted, std::string> start_recording_replay(framework::App& app,
                                                                 const click_controller::ClickController& controller,
                                                                 const std::shared_ptr<RecorderManager>& recorder,
                                                                 RecordingReplayRequest request,
                                                                 const RuntimeActiveCheck& runtime_active,
                                                                 ReplayRunner run);

// Asks the running replay to stop (it ends within one wait slice); "replay not active" otherwise.
std::expected<void, std::string> stop_recording_replay(RecorderManager& recorder, const std::optional<std::string>& source);

// Runs the diagnosis on the blocking pool for `duration_ms` (3000 when absent).
framework::Task<std::expected<KeyboardHookDiagnosis, std::string>> diagnose_keyboard_hook(
    framework::App& app, std::shared_ptr<RecorderManager> recorder, std::optional<std::uint64_t> duration_ms);

}  // namespace velto::recording
