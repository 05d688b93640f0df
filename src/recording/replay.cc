/*
 * Plays a request's events in time order, pass after pass, until the count is reached, a step
 * fails or the stop comes. replay_recording builds the registry, the record emitter and the
 * environment and hands them to play, which focuses the target and runs play_pass in a loop;
 * play_pass waits for an event, focuses its window and dispatches it. The stop token sits in the
 * registry, so the loop, the waits and the tool calls share one stop. The focus memory lives in
 * play and lasts across passes, while held keys and a pending mouse press belong to a single pass.
 */
#include "recording/replay.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "framework/native_window.h"
#include "framework/window_result.h"
#include "logger/dispatch.h"
#include "platform/input_lock.h"
#include "recording/replay_focus.h"
#include "recording/replay_input.h"
#include "recording/replay_step.h"
#include "recording/replay_target.h"
#include "recording/replay_wait.h"
#include "window_guard/window_guard.h"
#include "trace/trace_event.h"
#include "trace/trace_log.h"
#include "trace/trace_sink.h"

namespace velto::recording::replay {

using nlohmann::json;
using namespace detail;

namespace {

// How one pass ended, which play turns into the outcome of the whole replay or into another pass.
struct PassEnd {
  // One of "completed", "aborted" or "failed"; play compares these texts, so they must match on
  // both sides.
  std::string status;
  // Filled only for "failed", with the code of the focus or tool call that failed, if it gave one.
  std::optional<std::string> error_code;
};

// Needs at least one event, sorted by time: it reads the front without a check, and an earlier
// time later in the list would make the unsigned offset wrap to a huge wait. play ensures both.
PassEnd play_pass(const DispatchContext& context, const std::vector<std::pair<std::size_t, const RecordedEvent*>>& events,
                  Clock::time_point pass_start) {
  const auto& environment = context.environment;
  PassState state;
  // Declared after the state it refers to, so it is destroyed first and can still read the held
  // keys on each return below.
  const HeldKeyRelease release(environment.registry, state);
  const std::uint64_t first_time = events.front().second->time_ms;
  for (const auto& [index, event] : events) {
    if (stop_requested(environment)) return {"aborted", std::nullopt};
    // Offsets count from the first event, so the silence before it is not replayed: with events at
    // 5000 and 5200 ms, they fall due 0 and 200 ms after the pass starts.
    const auto due = after(pass_start, event->time_ms - first_time);
    if (wait_until(environment, due, "replay-wait-" + std::to_string(index))) return {"aborted", std::nullopt};
    const std::string step_id = "replay-" + std::to_string(index);
    EventTarget target;
    target.info = event_window_info(*event);
    // The window info and its selector are worked out once here and serve both the focus step and
    // the dispatch.
    target.selector = target_selector(target.info, context.request);
    const FocusStep focus = focus_for_event(context, *event, target, index);
    if (focus.stopped) return {"aborted", std::nullopt};
    // A window that cannot be brought forward ends the replay before the event is sent, so its
    // input does not land in some other window.
    if (focus.failed) {
      environment.emit(kStepEvent, true, step_id, step_payload(context, index, *event, "failed", focus.error_code));
      return {"failed", focus.error_code};
    }
    const StepOutcome outcome = dispatch_event(context, state, *event, target, index, step_id);
    // A tool call that the stop cut short (a drag, a long text) answers CANCELLED: the replay was
    // stopped, it did not fail.
    if (outcome.stopped || stop_requested(environment)) return {"aborted", std::nullopt};
    const bool failed = outcome.status == "failed";
    // Moves that went well are left out of the records because there can be very many of them; a
    // failed move is still reported. A step marked as reported has sent its own record already.
    if (!outcome.reported && (failed || event->event_type != kMouseMove)) {
      environment.emit(kStepEvent, failed, step_id,
                       step_payload(context, index, *event, outcome.status, outcome.error_code));
    }
    // One failed step ends the pass, and play then ends the replay without starting another.
    // Skipped and buffered steps do not count as failures.
    if (failed) {
      log_event_warning(context, "recording_replay_step_failed", "recording replay step failed", index, *event,
                        outcome.error_code);
      return {"failed", outcome.error_code};
    }
  }
  return {"completed", std::nullopt};
}

}  // namespace

// Compares the exact text, so "Loop" or an empty mode is refused.
std::optional<std::string> mode_error(const RecordingReplayRequest& request) {
  if (!request.replay_mode || *request.replay_mode == "fixed" || *request.replay_mode == "loop") return std::nullopt;
  return std::string(kModeInvalid);
}

// An explicit 0 becomes 1 and 20000 becomes 9999. The count matters only in "fixed" mode, though
// the start record carries it in either mode.
std::uint32_t replay_count(const RecordingReplayRequest& request) {
  return std::clamp<std::uint32_t>(request.replay_count.value_or(3), 1, 9999);
}

// Absent texts are passed through text_or_null, so the keys are present in the payload whatever
// the outcome.
nlohmann::json result_payload(const std::string& session_id, std::uint64_t run_id, const ReplayOutcome& outcome) {
  return {{"session_id", session_id},
          {"run_id", run_id},
          {"status", outcome.status},
          {"stop_reason", text_or_null(outcome.stop_reason)},
          {"error_code", text_or_null(outcome.error_code)}};
}

ReplayOutcome play(const ReplayEnvironment& environment, const RecordingReplayRequest& request, std::uint64_t run_id) {
  const ReplayOutcome aborted{"aborted", "user_stop", std::nullopt};
  // Checked before any focus, record or input, so a request with a bad mode fails without a start
  // record.
  if (auto error = mode_error(request)) return {"failed", std::nullopt, std::move(error)};
  // Input that a step decided on before the stop, but sends after it, stays in.
  const platform::InputStopScope stop_gate([&environment] { return stop_requested(environment); });
  // An absent mode compares unequal to "fixed" and therefore loops.
  const bool fixed = request.replay_mode == "fixed";
  const std::uint32_t count = replay_count(request);
  std::optional<Target> target;
  // Both halves are needed; a handle without its pid, or the reverse, gives no target.
  if (request.target_hwnd && request.target_pid) target = Target{*request.target_hwnd, *request.target_pid};

  FocusMemory memory;
  // A failed first focus is only logged. Each event still brings its own window forward, and the
  // target may yet stand in for it.
  if (target) {
    if (stop_requested(environment)) return aborted;
    const auto first = focus_with_retry(environment, "replay-focus", {{"hwnd", target->hwnd}, {"pid", target->pid}});
    log_initial_focus(request.session_id, run_id, *target, first);
    if (first.success) memory.remember(target->hwnd, target->pid);
  }
  environment.emit("recording.replay_start", false, std::nullopt,
                   {{"session_id", request.session_id},
                    {"run_id", run_id},
                    {"events_count", request.events.size()},
                    {"replay_mode", request.replay_mode.value_or("loop")},
                    {"replay_count", count},
                    {"duration_ms", request.duration_ms ? json(*request.duration_ms) : json(nullptr)},
                    {"window_rect_start", rect_json(request.window_rect_start)},
                    {"window_label", text_or_null(request.window_label)},
                    {"target_hwnd", request.target_hwnd ? json(*request.target_hwnd) : json(nullptr)},
                    {"target_pid", request.target_pid ? json(*request.target_pid) : json(nullptr)}});

  // Each event keeps its index in the request, so step ids and records name its original place
  // even after sorting. The pointers lead into request.events, which must stay unchanged while
  // play runs.
  std::vector<std::pair<std::size_t, const RecordedEvent*>> ordered;
  ordered.reserve(request.events.size());
  for (std::size_t index = 0; index < request.events.size(); ++index) ordered.emplace_back(index, &request.events[index]);
  // The sort must be stable: a key's press and release can share one millisecond, and swapping
  // them would leave the key down.
  std::ranges::stable_sort(ordered, {}, [](const auto& pair) { return pair.second->time_ms; });
  if (ordered.empty()) return {"completed", std::nullopt, std::nullopt};

  const std::uint64_t last_offset = ordered.back().second->time_ms - ordered.front().second->time_ms;
  std::uint64_t tail = 0;
  // The recorded time left after the last event. With events at 100 and 400 ms and a duration of
  // 1000 ms, last_offset is 300 and tail 600, so the pass lasts 900 ms from its start. A duration
  // that ends before the last event gives no tail.
  if (request.duration_ms && *request.duration_ms > ordered.back().second->time_ms)
    tail = *request.duration_ms - ordered.back().second->time_ms;

  const DispatchContext context{environment, request, run_id, target, memory};
  std::uint32_t passes = 0;
  while (true) {
    if (stop_requested(environment)) return aborted;
    // Read anew for each pass, so a pass that ran late does not make the next one hurry.
    const auto pass_start = environment.now();
    const PassEnd end = play_pass(context, ordered, pass_start);
    if (end.status == "aborted") return aborted;
    if (end.status == "failed") return {"failed", std::nullopt, end.error_code};
    // Stops at the maximum instead of wrapping, as a loop has no upper bound on its passes.
    if (passes < std::numeric_limits<std::uint32_t>::max()) ++passes;
    if (tail > 0) {
      const auto due = after(after(pass_start, last_offset), tail);
      if (wait_until(environment, due, "replay-tail-wait-" + std::to_string(passes))) return aborted;
    }
    // Tested after the tail wait, so the last pass keeps its full length, but before the slice
    // wait, which serves only a pass that follows.
    if (fixed && passes >= count) return {"completed", std::nullopt, std::nullopt};
    // A pass whose events take no time (none calls a tool, all share one time) would otherwise come
    // round thousands of times a second and bury the pages under step records; no pass starts
    // sooner than one wait slice after the one before.
    if (wait_until(environment, after(pass_start, kWaitSliceMs), "replay-pass-wait-" + std::to_string(passes)))
      return aborted;
  }
}

void replay_recording(framework::App& app, const tools::RegistryMaker& make_registry, RecordingReplayRequest request,
                      std::uint64_t run_id, std::stop_token stop, std::shared_ptr<std::atomic<bool>> result_emitted,
                      const std::function<void()>& played) {
  tools::ToolRegistry registry = make_registry(request.session_id, run_id);
  registry.set_stop_token(std::move(stop));
  const std::string session_id = request.session_id;
  // Once the stop is asked for, the pages hear nothing more of this replay but its result: a step
  // that ends after the stop sends no record. A record already on its way holds the stop's request
  // (which runs the callback below before it returns) until it has gone out, so it reaches the
  // pages before the stop's answer.
  std::mutex records_gate;
  // If the stop was asked for already, the callback runs right here, while the gate is free.
  // Otherwise it runs on the thread that requests the stop, so code called with the gate held must
  // not request it on the same thread: the lock would wait for itself.
  const std::stop_callback hold_stop_for_records(registry.stop_token(),
                                                 [&records_gate] { const std::lock_guard lock(records_gate); });
  const ReplayEmitter emit = [&](std::string_view event, bool warn, const std::optional<std::string>& step_id,
                                 json payload) {
    std::unique_lock gate(records_gate);
    // The result passes even after a stop, since the pages must learn how the replay ended. Other
    // records keep the gate until they have been sent.
    if (event == "recording.replay_result") {
      gate.unlock();
    } else if (registry.stop_token().stop_requested()) {
      return;
    }
    const auto severity = warn ? trace::TraceSeverity::Warn : trace::TraceSeverity::Info;
    // Steps that went well reach the pages only; the log keeps starts, failures and results.
    if (warn || event != kStepEvent)
      trace::log_trace_event(session_id, run_id, std::string(event), severity, step_id, payload);
    // Comes after the log call because it moves the payload away.
    trace::emit_trace_event(app, trace::TraceEvent(trace::trace_timestamp_now(), run_id, session_id, std::string(event),
                                                   step_id, std::move(payload), warn ? "warn" : "info"));
  };
  if (request.window_label) {
    // Gives one of our own windows the keyboard focus; a window that is gone or refuses is no reason
    // not to replay.
    if (auto window = std::dynamic_pointer_cast<framework::NativeWindow>(app.window(*request.window_label)))
      framework::report_window_failure("[recording]", "set_focus", window->set_focus());
  }
  const ReplayEnvironment environment{registry, [] { return Clock::now(); }, emit,
                                      window_guard::system_windows()};
  const ReplayOutcome outcome = play(environment, request, run_id);
  // The flag is shared, so whoever sets it first owns the result. If it was set elsewhere, this
  // run ends without a summary, without calling played and without a second result.
  if (result_emitted->exchange(true)) return;
  if (logger::enabled(logger::Level::Info, kLogTarget)) {
    const std::string stop_reason = outcome.stop_reason.value_or("");
    const std::string error_code = outcome.error_code.value_or("");
    const std::vector<logger::Field> fields = {{"event", logger::Text{"recording_replay_result_summary"}},
                                               {"session_id", logger::Text{session_id}},
                                               {"run_id", run_id},
                                               {"status", logger::Text{outcome.status}},
                                               {"stop_reason", logger::Text{stop_reason}},
                                               {"error_code", logger::Text{error_code}},
                                               {"message", logger::Shown{"recording replay finished"}}};
    logger::log(logger::Level::Info, kLogTarget, fields);
  }
  played();
  emit("recording.replay_result", false, std::nullopt, result_payload(session_id, run_id, outcome));
}

}  // namespace velto::recording::replay
