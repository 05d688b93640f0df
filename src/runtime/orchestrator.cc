/*
 * Carries one task from its start to one result record. run() wraps body(), which fails at once
 * without a window, clicks at the cursor when no template is named, or waits out the grace period
 * and then enters tracking or the attempt loop. Whichever path is taken hands back an Ending, and
 * finish() turns that into the RunOutcome and writes the record. The stage, index and
 * finished-attempt counters are members of RunLoop, so an exception that escapes a step can still
 * be reported with the progress made.
 */
#include "runtime/orchestrator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

#include "click_controller/click_loop.h"
#include "framework/event_emitter.h"
#include "matcher/allocator_retention.h"
#include "runtime/decision.h"
#include "runtime/locate_step.h"
#include "runtime/multi_decision.h"
#include "runtime/runtime_flags.h"
#include "runtime/steps.h"
#include "runtime/tracking.h"
#include "runtime/waits.h"
#include "tools/locate_codes.h"

namespace velto::runtime {
namespace {

using Clock = RunEnvironment::Clock;
using Kind = NextAction::Kind;

constexpr auto kGracePeriod = std::chrono::milliseconds(200);
constexpr auto kGraceSlice = std::chrono::milliseconds(100);
constexpr std::string_view kUserStop = "user_stop";

// Clears RUNTIME_ACTIVE however the run is left.
struct ActiveFlag {
  ActiveFlag() { runtime_active_flag().store(true); }
  ~ActiveFlag() { runtime_active_flag().store(false); }
  ActiveFlag(const ActiveFlag&) = delete;
  ActiveFlag& operator=(const ActiveFlag&) = delete;
};

// What each way out of body() reports. The values are given by position, so the order of the
// fields matters; fields left off at the end, such as steps_dropped, keep their defaults.
struct Ending {
  RunStatus status;
  NextAction final_action;
  std::optional<RuntimeTaskError> error;
  std::uint32_t attempts = 0;
  std::uint32_t stage = 0;
  std::uint32_t retry_count = 0;
  std::optional<std::string> last_error;
  std::optional<ChosenCandidate> chosen;
  std::uint64_t steps_dropped = 0;
};

// A stop is no error: the status is Aborted, error stays empty, and the zero-based index goes out
// as the retry count.
Ending stopped(std::uint32_t attempts, std::uint32_t stage, std::uint32_t index,
               std::optional<std::string> last_error = std::nullopt) {
  return {RunStatus::Aborted, NextAction::abort(std::string(kUserStop)), std::nullopt, attempts, stage, index,
          std::move(last_error), std::nullopt};
}

// The error's code is used twice, as the abort reason and as last_error, so both places in the
// result name the same cause.
Ending failed(const RuntimeTaskError& error, std::uint32_t attempts, std::uint32_t stage, std::uint32_t index) {
  std::string code = error_code(error);
  return {RunStatus::Failed, NextAction::abort(code), error, attempts, stage, index, code, std::nullopt};
}

class RunLoop {
 public:
  RunLoop(const RuntimeTask& task, framework::EventEmitter* app, const RunEnvironment& env)
      : run_(task, env, app), votes_(VoteState::fresh(task.vote_radius_px)) {}

  RunOutcome run() {
    start_ = run_.env.now();
    try {
      return finish(body());
    } catch (const std::exception& error) {
      // Once finish() has begun to write the record, a second call could write another one, so the
      // exception goes on to the caller.
      if (result_written_) throw;
      std::fprintf(stderr, "[Orchestrator] run %llu failed inside a step: %s\n",
                   static_cast<unsigned long long>(run_.task.run_id), error.what());
      // The attempt that threw is not counted: an exception during the third attempt of stage 0
      // reports attempts 2 and retry count 2.
      Ending ending{RunStatus::Failed, NextAction::abort(std::string(kInternalError)), std::nullopt, done_, stage_,
                    index_, std::string(kInternalError) + ": " + error.what(), std::nullopt};
      return finish(std::move(ending));
    }
  }

 private:
  Ending body() {
    const RuntimeTask& task = run_.task;
    // Both the switch and the stage's name in the list are needed; other names in fallback_stages
    // have no effect here.
    fallback_available_ = task.fallback_enabled &&
                          std::ranges::find(task.fallback_stages, kLowerThresholdStage) != task.fallback_stages.end();
    // Written before the checks below, so a run that fails on them still has its invoke record.
    write_invoke();
    if (!task.window.hwnd) {
      return {RunStatus::Failed, NextAction::abort("WINDOW_TARGET_MISSING"), std::nullopt, 0, 0, 0,
              std::string("WINDOW_TARGET_MISSING"), std::nullopt};
    }
    if (trim_unicode(task.template_id).empty() && task.template_variants.empty()) return click_at_cursor();

    // A full-screen search spreads over many threads, each allocating large correlation buffers:
    // mapped fresh for every job they made it wait on page faults, about half as long again as the
    // search itself. Kept, later jobs and attempts reuse what earlier ones freed; the run gives it
    // back when it ends. What the last run gave back is faulted in again during the grace period,
    // which has the time for it, rather than by the first search.
    const matcher::KeepFreedMemory reuse_search_buffers;
    bool prefaulted = false;
    const auto grace_start = run_.env.now();
    for (;;) {
      const auto waited = run_.env.now() - grace_start;
      if (waited >= kGracePeriod) break;
      if (stop_requested()) {
        std::fputs("[Orchestrator] 收到停止请求，中断执行\n", stderr);
        return stopped(0, 0, 0);
      }
      // Prefaulting runs once, and the elapsed time is then measured again. If it took 130 ms, the
      // next sleep is min(100, 70) = 70 ms; rounding up keeps a remainder under 1 ms from turning
      // into a zero sleep that spins.
      if (!std::exchange(prefaulted, true)) {
        reuse_search_buffers.prefault();
        continue;
      }
      // The last slice ends with the period: the prefault took part of it.
      run_.env.sleep(std::min<std::chrono::milliseconds>(
          kGraceSlice, std::chrono::ceil<std::chrono::milliseconds>(kGracePeriod - waited)));
    }
    if (task.tracking_enabled) {
      TrackingEnd end = run_tracking(run_, start_);
      return {end.status,       NextAction::abort(std::move(end.stop_reason)),
              std::move(end.error), end.attempts,
              0,                end.retry_count,
              std::move(end.last_error), std::nullopt,
              end.steps_dropped};
    }
    return attempt_loop();
  }

  void write_invoke() {
    const RuntimeTask& task = run_.task;
    nlohmann::json payload = {
        {"fallback_stages", task.fallback_stages},
        {"max_retry", task.max_retry},
        {"mode", mode_text(task.mode)},
        {"retry_backoff_ms", task.retry_backoff_ms},
        {"run_id", task.run_id},
        {"session_id", task.session_id},
        {"step_id", task.step_id ? nlohmann::json(*task.step_id) : nlohmann::json(nullptr)},
        {"template_id", task.template_id},
        {"template_set_id", task.template_set_id ? nlohmann::json(*task.template_set_id) : nlohmann::json(nullptr)},
        {"template_variants", task.template_variants.size()},
        {"threshold", float_json(task.threshold)},
        {"threshold_floor", float_json(task.threshold_floor)},
        {"vote_enabled", task.vote_enabled},
        {"vote_min_votes", task.vote_min_votes},
        {"vote_radius_px", task.vote_radius_px}};
    run_.trace.log_runtime(trace::RuntimeEventKind::Invoke, trace::TraceSeverity::Info, payload);
    run_.trace.page("runtime.invoke", trace::TraceSeverity::Info, payload);
    append_step(run_.steps, "runtime.invoke", "init", std::move(payload));
  }

  // Counts as one attempt even when the cursor cannot be read. On success no candidate is
  // attached, so the outcome holds the position in final_action alone.
  Ending click_at_cursor() {
    auto cursor = run_.env.cursor();
    if (!cursor) {
      RuntimeTaskError error{RuntimeTaskError::Kind::InvalidInput, std::string(kTargetSpecMissing)};
      return {RunStatus::Failed, NextAction::abort(std::string(kTargetSpecMissing)), error, 1, 0, 0,
              std::string(kTargetSpecMissing), std::nullopt};
    }
    AttemptContext attempt{1, 0, 0, run_.task.threshold};
    auto clicked = click_step(run_, attempt, cursor->x, cursor->y, std::nullopt);
    if (clicked) {
      return {RunStatus::Completed, NextAction::click(cursor->x, cursor->y), std::nullopt, 1, 0, 0, std::nullopt,
              std::nullopt};
    }
    if (clicked.error().is_stop()) return stopped(1, 0, 0);
    return failed(clicked.error(), 1, 0, 0);
  }

  // max_retry is the number of attempts per stage, not of repeats after the first. With max_retry
  // 2, a fallback stage and each decision asking for another try, the pairs of stage and index run
  // (0,0), (0,1), (1,0), (1,1), and the next pass ends the run with done_ at 4, since a new stage
  // resets the index but not done_.
  Ending attempt_loop() {
    const RuntimeTask& task = run_.task;
    std::optional<std::string> last_error;
    for (;;) {
      if (index_ >= task.max_retry) {
        // No attempt is made at all, yet the stage reported is the last one the run could have
        // reached: 1 with a fallback, otherwise 0.
        if (task.max_retry == 0) {
          const std::uint32_t stage = stage_ == 0 && fallback_available_ ? 1 : stage_;
          return retries_used_up(last_error, stage, stage == stage_ ? index_ : 0);
        }
        if (stage_ == 0 && fallback_available_) {
          stage_ = 1;
          index_ = 0;
        } else {
          return retries_used_up(last_error, stage_, index_);
        }
      }
      if (stop_requested()) return stopped(done_, stage_, index_, last_error);
      if (stage_ != previous_stage_) {
        previous_stage_ = stage_;
        // Votes gathered at the old threshold are dropped so that they cannot add to clusters
        // found at the new one.
        if (task.vote_enabled) votes_ = VoteState::fresh(task.vote_radius_px);
      }
      const float threshold = effective_threshold(task.threshold, task.threshold_floor, stage_);
      AttemptContext attempt{index_ + 1, index_, stage_, threshold};
      last_error.reset();

      if (task.window.hwnd || task.window.pid || task.window.require_foreground) {
        run_.steps.push_back(focus_window_step(run_, attempt));
      }
      if (stop_requested()) return stopped(done_, stage_, index_);

      // The look spans both the capture and the search on it, so finish() is called after
      // locate_step and before its result is used. A failed look outweighs what the search
      // returned, even a match.
      LookScope look(run_);
      auto read = read_screen_step(run_, attempt, std::nullopt);
      if (!read) {
        // A failure that coincides with a stop request is reported as the stop. Until the search
        // has run, a stop leaves this attempt uncounted, while a failure counts it.
        if (read.error().is_stop() || stop_requested()) return stopped(done_, stage_, index_);
        return failed(read.error(), done_ + 1, stage_, index_);
      }
      if (stop_requested()) return stopped(done_, stage_, index_);
      auto rect = window_rect(run_);
      if (!rect) return failed(rect.error(), done_ + 1, stage_, index_);
      // Match positions become screen points from where the capture really began: a window partly
      // off the screen is captured clipped.
      const auto origin = read->origin.value_or(std::pair{rect->x, rect->y});

      LocateStepOutput output;
      auto located = locate_step(run_, attempt, read->image_ref, origin.first, origin.second, threshold);
      if (auto looked = look.finish(); !looked) {
        if (stop_requested()) return stopped(done_ + 1, stage_, index_);
        return failed(looked.error(), done_ + 1, stage_, index_);
      }
      if (located) {
        output = std::move(*located);
      } else {
        const auto& error = located.error();
        if (error.is_stop() || stop_requested()) return stopped(done_ + 1, stage_, index_);
        // Finding nothing is an ordinary outcome: output stays empty, and the selection, vote and
        // decision below still run on it. Other locate errors end the run.
        const bool nothing_found = error.kind == RuntimeTaskError::Kind::LocateFailed &&
                                   tools::locate_target::found_nothing(error.text);
        if (!nothing_found) return failed(error, done_ + 1, stage_, index_);
        last_error = error.text;
      }

      auto chosen = decide_among_candidates(run_, attempt, output, votes_);
      if (!chosen && !last_error) last_error = "no_valid_target";

      DecisionInput input{index_, task.max_retry, chosen.has_value(), threshold, 0.0f, 0, 0};
      if (chosen) {
        input.confidence = chosen->candidate.confidence;
        input.x = chosen->candidate.cx;
        input.y = chosen->candidate.cy;
      }
      NextAction action = decide_next_action(run_, input);
      switch (action.kind) {
        case Kind::Click: {
          // Reading chosen here relies on decide_next_action answering Click only when a candidate
          // was reported to it.
          CandidateSummary summary{chosen->rank, chosen->candidate.cx, chosen->candidate.cy, chosen->candidate.confidence};
          auto clicked = click_step(run_, attempt, action.x, action.y, summary);
          if (clicked) {
            return {RunStatus::Completed, action, std::nullopt, done_ + 1, stage_, index_, last_error, chosen};
          }
          if (clicked.error().is_stop()) return stopped(done_ + 1, stage_, index_, last_error);
          return failed(clicked.error(), done_ + 1, stage_, index_);
        }
        case Kind::Abort:
          return {RunStatus::Failed, action, std::nullopt, done_ + 1, stage_, index_, action.reason, std::nullopt};
        case Kind::Wait:
          if (run_decision_wait(run_, attempt) == WaitEnd::Cancelled) {
            return stopped(done_ + 1, stage_, index_, last_error);
          }
          break;
        case Kind::RetryLocate:
          if (interruptible_sleep(run_.env, backoff_ms(task.retry_backoff_ms, index_))) {
            return stopped(done_ + 1, stage_, index_, last_error);
          }
          break;
      }
      ++done_;
      ++index_;
    }
  }

  // The message names the limit per stage, while attempts gives the total: with limit 2 and both
  // stages used, it says 2 and attempts is 4.
  Ending retries_used_up(const std::optional<std::string>& last_error, std::uint32_t stage, std::uint32_t index) {
    RuntimeTaskError error{RuntimeTaskError::Kind::MaxRetryExceeded,
                           "MAX_RETRY_EXCEEDED: Reached max retry (" + std::to_string(run_.task.max_retry) + ")"};
    return {RunStatus::Failed, NextAction::abort("max_retry_exceeded"), error, done_, stage, index, last_error,
            std::nullopt};
  }

  RunOutcome finish(Ending ending) {
    RunOutcome outcome;
    outcome.error = std::move(ending.error);
    outcome.final_action = std::move(ending.final_action);
    outcome.chosen = std::move(ending.chosen);
    outcome.attempts = ending.attempts;
    outcome.status = ending.status;
    outcome.steps_dropped = ending.steps_dropped;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(run_.env.now() - start_).count();
    // A clock that runs backwards would give a negative span, which the unsigned cast would turn
    // into a huge latency.
    outcome.latency_ms = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
    ResultReport report{ending.stage, ending.retry_count, std::move(ending.last_error), std::nullopt};
    if (outcome.status == RunStatus::Completed && outcome.chosen) {
      const auto& c = *outcome.chosen;
      report.candidate = CandidateSummary{c.rank, c.candidate.cx, c.candidate.cy, c.candidate.confidence};
    }
    // Set before writing: if the write itself throws, run() must not try a second time.
    result_written_ = true;
    emit_runtime_result(run_, outcome, report);
    // The handle is dereferenced without a test, so clicks_announced may be set only when the run
    // has one.
    if (run_.clicks_announced) framework::emit_or_let_go(*run_.trace.app(), click_controller::kClickFxEndEvent, "{}");
    outcome.steps = std::move(run_.steps);
    return outcome;
  }

  Run run_;
  VoteState votes_;
  Clock::time_point start_;
  bool fallback_available_ = false;
  bool result_written_ = false;
  std::uint32_t stage_ = 0;
  std::uint32_t previous_stage_ = 0;
  std::uint32_t index_ = 0;
  // Attempts finished over both stages; index_ counts within the current one.
  std::uint32_t done_ = 0;
};

}  // namespace

// With threshold 0.8 in stage 1, a floor of 0.6 gives 0.7 (0.1 lower), a floor of 0.75 gives 0.75,
// and a floor of 0.9 gives 0.8, because the floor is capped at the threshold and cannot raise it.
float effective_threshold(float threshold, float floor, std::uint32_t stage) {
  if (stage == 0) return threshold;
  // A NaN floor is replaced by the threshold itself, so the fallback stage then searches at the
  // unchanged threshold.
  const float m = std::isnan(floor) ? threshold : (floor < threshold ? floor : threshold);
  const float lowered = threshold - 0.1f;
  if (std::isnan(lowered)) return m;
  if (std::isnan(m)) return lowered;
  return std::max(lowered, m);
}

RunOutcome run_runtime_task(RuntimeTask task, framework::EventEmitter* app, const RunEnvironment& env) {
  // Declared first and so destroyed last: the flag stays set until the loop is gone. The task is a
  // parameter by value, which keeps it alive for the references inside the loop.
  ActiveFlag active;
  RunLoop loop(task, app, env);
  return loop.run();
}

}  // namespace velto::runtime
