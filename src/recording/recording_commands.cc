/*
 * Checks whether a recording or replay may start, changes the recorder's state and hands the long
 * work to the blocking pool. Both starts obtain the recorder's lock from one shared check and keep
 * it until they return, so the new state and the job that serves it appear to others as one step.
 * If the pool takes no job, the start puts the state back to idle before it answers the refusal.
 * Stopping a replay only signals it, and its own job turns the recorder idle, while stopping a
 * recording and running a diagnosis happen in pool jobs that the command awaits.
 */
#include "recording/recording_commands.h"

#include <mutex>
#include <utility>

#include "config/app_config.h"
#include "hotkey/hotkey_string.h"
#include "logger/dispatch.h"
#include "platform/input_lock.h"
#include "recording/consumer.h"
#include "recording/diagnosis.h"
#include "recording/recording_texts.h"
#include "recording/replay.h"
#include "trace/uuid_v4.h"

namespace velto::recording {
namespace {

// The configured start/stop text counts only when the conflict check yields a set of hotkeys;
// otherwise the default text is parsed. The answer can still be none, when the text names no key.
std::optional<hotkey::HotkeySpec> stop_hotkey_of(const click_controller::ClickController& controller) {
  auto hotkeys = hotkey::check_conflicts(controller.config_snapshot().preference.hotkeys);
  return parse_stop_hotkey(hotkeys ? hotkeys->start_stop : config::default_hotkeys().start_stop);
}

// The refusals both starts share, in this order: "recording_active" (recording, replaying or
// diagnosing), "runtime_running", "tolvane_running" (the click loop runs), then, under the
// recorder's lock, "recording already active" for a start that raced this one and won. Answers that
// lock, so that the recorder stays idle until the caller has changed its state.
std::expected<std::unique_lock<std::mutex>, std::string> claim_idle_recorder(
    const click_controller::ClickController& controller, RecorderManager& recorder,
    const RuntimeActiveCheck& runtime_active) {
  // These three checks run before the lock is taken: is_busy locks the same mutex, which is not
  // recursive, so calling it while holding the lock would deadlock. What they find can be outdated
  // a moment later, which is why the recorder's own state is looked at again below. An empty
  // runtime check counts as not running.
  if (recorder.is_busy()) return std::unexpected(std::string(kRecordingActive));
  if (runtime_active && runtime_active()) return std::unexpected(std::string(kRuntimeRunning));
  if (controller.status() == click_controller::ClickStatus::Running) return std::unexpected(std::string(kClickRunning));

  auto lock = recorder.lock();
  // A diagnosis that claimed the hooks after the busy check also makes this start lose.
  if (!std::holds_alternative<RecorderIdle>(recorder.state()) || recorder.diagnosing()) {
    return std::unexpected(std::string(kRecordingAlreadyActive));
  }
  return lock;
}

}  // namespace

// The hooks start first, then the session is filled in, the state changes, and last the consumer
// job is spawned. Each early return leaves the recorder idle, and those after the hooks have
// started also stop them.
std::expected<RecordingSession, std::string> start_recording(framework::App& app,
                                                             const click_controller::ClickController& controller,
                                                             const std::shared_ptr<RecorderManager>& recorder,
                                                             const std::optional<StartRecordingOptions>& options,
                                                             const RuntimeActiveCheck& runtime_active) {
  auto lock = claim_idle_recorder(controller, *recorder, runtime_active);
  if (!lock) return std::unexpected(std::move(lock.error()));
  platform::Windows& windows = *recorder->services().windows;
  std::uint64_t target = 0;
  std::optional<std::uint32_t> target_pid;
  std::optional<RecordingWindowRect> start_rect;
  // Handle 0 means the same as no handle: the recording is then bound to no window, and process
  // and rectangle stay empty even if the options carry a rectangle. The label is kept either way.
  if (options && options->target_hwnd.value_or(0) != 0) {
    target = *options->target_hwnd;
    if (!windows.is_window(target)) return std::unexpected(std::string(kWindowNotFound));
    if (const std::uint32_t pid = windows.window_process_id(target); pid != 0) target_pid = pid;
    // A rectangle from the caller wins over a measured one. If measuring fails the recording still
    // starts, only without a rectangle. Left 100 and right 900 would be stored as x 100 and width
    // 800.
    if (options->window_rect_start) {
      start_rect = options->window_rect_start;
    } else if (auto rect = windows.window_rect(target)) {
      start_rect = RecordingWindowRect{static_cast<double>(rect->left), static_cast<double>(rect->top),
                                       static_cast<double>(rect->width()), static_cast<double>(rect->height())};
    }
  }

  auto channel = std::make_shared<HookChannel>();
  // Cleared before the hook thread exists, so that a value left by an earlier run is not taken for
  // this one and nothing the new hooks set is wiped.
  windows_hook::keyboard_hook_seen().store(false);
  auto thread = windows_hook::start_hook_thread(recorder->services(), target, target_pid, HookSender(channel));
  if (!thread) return std::unexpected(thread.error());

  auto session_id = trace::random_uuid_v4();
  if (!session_id) {
    // The hooks already run at this point but no session owns them yet, so stop_hooks could not
    // find them and they have to be ended here.
    windows_hook::stop_hook_thread(*thread);
    return std::unexpected(session_id.error());
  }
  // Shared between the recorder's state and the consumer job, so the session outlives a change of
  // state while the job still works on it. The reference `session` points into it.
  auto state = std::make_shared<RecordingSessionState>();
  RecordingSession& session = state->session;
  session.session_id = *session_id;
  session.run_id = next_recording_run_id();
  session.status = "recording";
  session.started_at = now_text();
  if (target != 0) session.target_hwnd = target;
  session.target_pid = target_pid;
  session.window_rect_start = start_rect;
  if (options) session.window_label = options->window_label;
  state->stop_hotkey = stop_hotkey_of(controller);
  state->hook_thread = std::move(*thread);
  state->channel = channel;
  state->started_instant = std::chrono::steady_clock::now();
  // By now the session is complete and owns the hook thread, and from here stop_hooks can reach
  // that thread. The lock is still held, so nobody sees the new state before this function
  // returns.
  recorder->state() = RecorderRecording{state};

  // Absent values are written as null, so the payload has the same keys for every recording.
  nlohmann::json payload = {{"session_id", session.session_id},
                            {"run_id", session.run_id},
                            {"started_at", session.started_at},
                            {"window_rect_start", rect_json(session.window_rect_start)},
                            {"window_label", session.window_label ? nlohmann::json(*session.window_label) : nullptr},
                            {"target_hwnd", session.target_hwnd ? nlohmann::json(*session.target_hwnd) : nullptr},
                            {"target_pid", session.target_pid ? nlohmann::json(*session.target_pid) : nullptr}};
  // Emitted before the consumer job exists, so that nothing the consumer emits can come ahead of
  // the start.
  emit_trace(app, session.session_id, session.run_id, "recording.start", std::move(payload));

  framework::App* app_ptr = &app;
  // The job shares ownership of the channel, recorder and session, but holds the app by plain
  // pointer, so the app must outlive the job.
  const bool started = app.jobs().spawn_blocking([channel, app_ptr, recorder, state] {
    run_event_consumer(channel, *app_ptr, recorder, state);
  });
  if (!started) {
    // The program is ending: nothing would take the events.
    recorder->state() = RecorderIdle{};
    // The recorder has just dropped its share of the session, but the local `state` still keeps it
    // alive, and with it the thread handle needed here.
    windows_hook::stop_hook_thread(*state->hook_thread);
    return std::unexpected(std::string(windows_hook::kHookFailed));
  }
  // Answers a copy, made while the lock is still held, so later changes to the session do not show
  // in it.
  return session;
}

std::expected<RecordingResult, std::string> stop_recording(framework::App& app, RecorderManager& recorder) {
  return finish_recording(recorder, app, "completed", "user_stop", std::nullopt);
}

// Two failures can come back: the pool could not finish the job, reported with the "join failed"
// text, or the stop itself was refused, passed on unchanged. The recorder is taken by value and
// captured, which keeps it alive across the wait.
framework::Task<std::expected<RecordingResult, std::string>> stop_recording_job(framework::App& app,
                                                                               std::shared_ptr<RecorderManager> recorder) {
  framework::App* app_ptr = &app;
  auto work = [app_ptr, recorder] { return stop_recording(*app_ptr, *recorder); };
  auto result = co_await app.jobs().run_blocking(std::move(work));
  if (!result) co_return std::unexpected("stop_recording join failed: " + result.error());
  co_return std::move(*result);
}

std::expected<void, std::string> push_recording_event(RecorderManager& recorder, const RecordedEvent&) {
  auto lock = recorder.lock();
  // A running replay is refused here just as an idle recorder is.
  if (!std::holds_alternative<RecorderRecording>(recorder.state())) {
    return std::unexpected(std::string(kRecordingNotActive));
  }
  return {};
}

std::expected<ReplayStarted, std::string> start_recording_replay(framework::App& app,
                                                                 const click_controller::ClickController& controller,
                                                                 const std::shared_ptr<RecorderManager>& recorder,
                                                                 RecordingReplayRequest request,
                                                                 const RuntimeActiveCheck& runtime_active,
                                                                 ReplayRunner run) {
  auto lock = claim_idle_recorder(controller, *recorder, runtime_active);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // A mode the replay does not know would otherwise loop until stopped.
  if (auto error = replay::mode_error(request)) return std::unexpected(std::move(*error));
  // Taken only after the mode has passed, so a refused request uses up no run number.
  const std::uint64_t run_id = next_replay_run_id();
  std::stop_source stop;
  auto result_emitted = std::make_shared<std::atomic<bool>>(false);
  // Set before the job is spawned. Copies of a stop source share one stop state, so a request made
  // through this one reaches the token the job holds. A job that finishes at once still waits for
  // the lock in `played` until this function has returned.
  recorder->state() = RecorderReplaying{stop, run_id};
  framework::App* app_ptr = &app;
  const bool started = app.jobs().spawn_blocking(
      [run = std::move(run), request = std::move(request), app_ptr, recorder, run_id, stop = stop.get_token(),
       result_emitted]() mutable {
        // Runs twice when the runner calls it too, and another start may come in between. Say
        // replay 2000000 frees the recorder and 2000001 starts: the second call from 2000000 sees
        // the other number and leaves the state alone. A recording started in between is likewise
        // left running.
        const auto played = [&recorder, run_id] {
          auto task_lock = recorder->lock();
          const auto* replaying = std::get_if<RecorderReplaying>(&recorder->state());
          if (replaying != nullptr && replaying->run_id == run_id) recorder->state() = RecorderIdle{};
        };
        run(*app_ptr, std::move(request), run_id, std::move(stop), result_emitted, played);
        played();
      });
  // The state already says replaying, and without a job nobody would change it back, so every
  // later start would be refused.
  if (!started) {
    // The program is ending: nothing would play it.
    recorder->state() = RecorderIdle{};
    return std::unexpected(std::string(kRecordingActive));
  }
  return ReplayStarted{run_id};
}

// Leaves the state as replaying: starts stay refused until the job has really ended and turned the
// recorder idle. A repeated stop before then succeeds again and changes nothing more.
std::expected<void, std::string> stop_recording_replay(RecorderManager& recorder, const std::optional<std::string>& source) {
  auto lock = recorder.lock();
  auto* replaying = std::get_if<RecorderReplaying>(&recorder.state());
  if (replaying == nullptr) return std::unexpected(std::string(kReplayNotActive));
  // The lock keeps `replaying` valid here, since the job cannot replace the state meanwhile.
  // request_stop runs registered stop callbacks on the calling thread, so such a callback must not
  // take the recorder's lock.
  platform::take_input_stop([&] { replaying->stop.request_stop(); });
  if (logger::enabled(logger::Level::Info, kLogTarget)) {
    const std::string source_text = source.value_or("unknown");
    const std::vector<logger::Field> fields = {{"event", logger::Text{"recording_replay_stop_requested"}},
                                               {"run_id", replaying->run_id},
                                               {"source", logger::Text{source_text}},
                                               {"message", logger::Shown{"recording replay stop requested"}}};
    logger::log(logger::Level::Info, kLogTarget, fields);
  }
  return {};
}

framework::Task<std::expected<KeyboardHookDiagnosis, std::string>> diagnose_keyboard_hook(
    framework::App& app, std::shared_ptr<RecorderManager> recorder, std::optional<std::uint64_t> duration_ms) {
  // Only an absent duration becomes 3000; a given 0 is passed on as 0. The captured pointer keeps
  // the recorder alive while the job runs.
  auto work = [recorder, ms = duration_ms.value_or(3000)] { return run_keyboard_hook_diagnosis(*recorder, ms); };
  auto result = co_await app.jobs().run_blocking(std::move(work));
  if (!result) co_return std::unexpected("diagnose join failed: " + result.error());
  co_return std::move(*result);
}

}  // namespace velto::recording
