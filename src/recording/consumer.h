// The recording consumer: takes the hook thread's events one by one, keeps the application's own
// windows and the start/stop hotkey out, moves the target to the window the user works in, turns
// accepted input into RecordedEvent records with the window facts the replay needs, appends them to
// the session and streams them to the pages as "recording.event". The finishing step ends a session
// and answers the whole recording.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "recording/hook_event.h"
#include "recording/recorded_event.h"
#include "recording/recorder.h"

namespace velto::recording {

inline constexpr std::string_view kRecordingNotActive = "recording not active";
inline constexpr std::string_view kResultAlreadyEmitted = "recording result already emitted";

// Runs until the session of `session` is over: the hook thread's Stopped, its Failed (after
// finishing the session as failed), a closed channel, or an event once the recorder has left this
// session. Marks the channel's Stopped as handled whenever it ends.
void run_event_consumer(std::shared_ptr<HookChannel> channel, framework::App& app,
                        std::shared_ptr<RecorderManager> recorder, std::shared_ptr<RecordingSessionState> session);

// The executable path, class and title of a window; each absent when it cannot be read.
struct WindowDetails {
  std::optional<std::string> exe;
  std::optional<std::string> class_name;
  std::optional<std::string> title;
};
// The executable path of each window's process, read from the system once per window and process:
// a recording describes its window for every event. Absent when it cannot be read.
class ExeNames {
 public:
  std::optional<std::string> of(std::uint64_t window, std::uint32_t pid);

 private:
  std::map<std::pair<std::uint64_t, std::uint32_t>, std::optional<std::string>> known_;
};
WindowDetails window_details(platform::Windows& windows, ExeNames& exes, std::uint64_t window);

// A mouse or key event as a RecordedEvent; `target` is the session's target (0: none). Other events
// are a fault of the caller.
RecordedEvent convert_hook_event(platform::Windows& windows, ExeNames& exes, std::uint64_t target,
                                 const HookEvent& event, std::uint64_t event_window, std::uint32_t event_pid);

// Whether `window` is the native window of the application window "new" or "fx_overlay".
bool is_app_window(framework::App& app, std::uint64_t window);

// Sends one trace record of a recording to the log (key identities left out there) and the pages.
void emit_trace(framework::App& app, const std::string& session_id, std::uint64_t run_id, std::string_view event,
                nlohmann::json payload);

// Ends the session: stops the hook thread, waits (at most 2 s) for the consumer to handle every
// event the hooks sent, snapshots, returns the recorder to idle, sends "recording.result" and
// answers the whole recording. `from_consumer`: called by the consumer itself, which cannot wait for
// itself. Errors: "recording not active", "recording result already emitted".
std::expected<RecordingResult, std::string> finish_recording(RecorderManager& recorder, framework::App& app,
                                                             std::string_view status, std::string_view stop_reason,
                                                             std::optional<std::string> error_text,
                                                             bool from_consumer = false);

}  // namespace velto::recording
