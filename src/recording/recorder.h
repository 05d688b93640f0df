// The recorder: the one managed object that knows whether the program is idle, recording a session
// or replaying a recording, and so the one place where recording, replay, the keyboard-hook
// diagnosis, the click loop and the runtime task exclude each other. The recording consumer
// (consumer.h) fills the session; the commands (recording_commands.h) change the state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "click_controller/recorder_activity.h"
#include "hotkey/hotkey_spec.h"
#include "recording/hook_event.h"
#include "recording/recorded_event.h"
#include "recording/windows_hook.h"

namespace velto::recording {

inline constexpr std::string_view kLogTarget = "velto_app::recording";

// One active recording.
struct RecordingSessionState {
  RecordingSession session;
  std::optional<windows_hook::HookThread> hook_thread;
  std::shared_ptr<HookChannel> channel;  // to wait for the consumer when the recording stops
  std::optional<std::uint32_t> hook_keyboard_error;
  std::optional<std::uint32_t> hook_mouse_error;
  std::optional<bool> hook_keyboard_installed;
  std::optional<bool> hook_mouse_installed;
  std::chrono::steady_clock::time_point started_instant;
  std::optional<hotkey::HotkeySpec> stop_hotkey;
  std::shared_ptr<std::atomic<bool>> result_emitted = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t hook_keyboard_events = 0;
  std::uint64_t hook_mouse_events = 0;
  std::uint64_t hook_keyboard_filtered = 0;
  std::uint64_t hook_mouse_filtered = 0;
};

struct RecorderIdle {};
struct RecorderRecording {
  std::shared_ptr<RecordingSessionState> session;
};
struct RecorderReplaying {
  // The replay's stop: the replay and every tool call it makes see it.
  std::stop_source stop;
  std::uint64_t run_id = 0;
};
using RecorderState = std::variant<RecorderIdle, RecorderRecording, RecorderReplaying>;

// The managed recorder. Every read and change of the state happens under `lock()`. It also answers
// the click commands' "recorder busy" question.
class RecorderManager final : public click_controller::RecorderActivity {
 public:
  explicit RecorderManager(windows_hook::HookServices services = windows_hook::default_services());
  ~RecorderManager() override;

  // True while recording, replaying or running a keyboard-hook diagnosis (which shares the hooks).
  bool is_busy() const override;

  std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }
  // The state; only under lock().
  RecorderState& state() { return state_; }

  // The diagnosis's claim on the hooks: false when the recorder is busy (the state is not idle, or
  // another diagnosis runs). Released with end_diagnosis.
  bool begin_diagnosis();
  void end_diagnosis();
  bool diagnosing() const { return diagnosing_.load(); }
  // Asks a running diagnosis to end at its next look (within 50 ms); the panic and every stop do,
  // since a diagnosis holds the hooks that recording and replay need. Nothing while none runs.
  void stop_diagnosis();
  bool diagnosis_stop_requested() const { return diagnosis_stop_.load(); }

  // Ends the hooks of a recording still running (the program is ending), so that its consumer ends
  // too; the session itself is left as it is. Also done on destruction.
  void stop_hooks();

  const windows_hook::HookServices& services() const { return services_; }

 private:
  mutable std::mutex mutex_;
  RecorderState state_;
  std::atomic<bool> diagnosing_{false};
  std::atomic<bool> diagnosis_stop_{false};  // set only while diagnosing_
  windows_hook::HookServices services_;
};

// The next recording run number (1000000, 1000001, ...) and replay run number (2000000, ...).
std::uint64_t next_recording_run_id();
std::uint64_t next_replay_run_id();

// The startStop hotkey text as a key to keep out of a recording; none when the text names no key.
std::optional<hotkey::HotkeySpec> parse_stop_hotkey(std::string_view text);

// The current UTC time as RFC 3339 text ending in "+00:00", with the fraction only as far as needed.
std::string now_text();

}  // namespace velto::recording
