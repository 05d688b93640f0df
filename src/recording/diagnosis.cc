#include "recording/diagnosis.h"

#include <algorithm>
#include <chrono>

#include "recording/recording_texts.h"

namespace velto::recording {

std::expected<KeyboardHookDiagnosis, std::string> run_keyboard_hook_diagnosis(RecorderManager& recorder,
                                                                              std::uint64_t duration_ms) {
  using namespace std::chrono;
  if (!recorder.begin_diagnosis()) return std::unexpected(std::string(kRecordingActive));
  struct Release {
    RecorderManager& recorder;
    ~Release() { recorder.end_diagnosis(); }
  } release{recorder};

  platform::Windows& windows = *recorder.services().windows;
  const std::uint64_t foreground = windows.foreground_window();
  if (foreground == 0 || !windows.is_window(foreground)) return std::unexpected(std::string(kWindowNotFound));
  const std::uint32_t pid = windows.window_process_id(foreground);

  auto channel = std::make_shared<HookChannel>();
  windows_hook::keyboard_hook_seen().store(false);
  auto thread = windows_hook::start_hook_thread(recorder.services(), foreground,
                                                pid == 0 ? std::nullopt : std::optional<std::uint32_t>(pid),
                                                HookSender(channel));
  if (!thread) return std::unexpected(thread.error());

  const auto end = steady_clock::now() + milliseconds(std::clamp<std::uint64_t>(duration_ms, 100, kMaxDiagnosisMs));
  KeyboardHookDiagnosis answer;
  answer.duration_ms = duration_ms;
  while (steady_clock::now() < end) {
    if (recorder.diagnosis_stop_requested()) {
      answer.stopped_early = true;
      break;
    }
    auto event = channel->receive_for(milliseconds(50));
    if (!event) {
      if (channel->closed()) {
        answer.stopped_early = true;
        break;
      }
      continue;
    }
    if (std::holds_alternative<HookKey>(*event)) {
      ++answer.keyboard_events;
    } else if (std::holds_alternative<HookMouseDown>(*event) || std::holds_alternative<HookMouseUp>(*event) ||
               std::holds_alternative<HookMouseMove>(*event)) {
      ++answer.mouse_events;
    } else if (std::holds_alternative<HookTargetClosed>(*event)) {
      answer.error_code = std::string(kWindowGone);
      answer.stopped_early = true;
      break;
    } else if (const auto* failed = std::get_if<HookFailed>(&*event)) {
      answer.error_code = failed->text;
      answer.stopped_early = true;
      break;
    } else if (std::holds_alternative<HookStopped>(*event)) {
      answer.stopped_early = true;
      break;
    }
  }
  windows_hook::stop_hook_thread(*thread);
  answer.keyboard_hook_seen = windows_hook::keyboard_hook_seen().load();
  return answer;
}

}  // namespace velto::recording
