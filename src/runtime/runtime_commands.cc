/*
 * Starts and stops find-and-click runs for the page's commands. A start checks the recorder,
 * claims the runtime, takes a session identifier and a run number, builds the task from a settings
 * snapshot and spawns a coroutine, which sleeps and then hands the blocking run to a worker. From
 * the claim until the orchestrator takes over, a path that gives up has to clear the active flag
 * itself, or later starts would be refused. A stop only goes through take_stop; the run ends when
 * it sees the flag.
 */
#include "runtime/runtime_commands.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "click_controller/click_commands.h"
#include "runtime/orchestrator.h"
#include "runtime/runtime_flags.h"
#include "runtime/task_builder.h"
#include "trace/uuid_v4.h"

namespace velto::runtime {
namespace {

std::atomic<std::uint64_t>& run_counter() {
  static std::atomic<std::uint64_t> counter{1};
  return counter;
}

void print_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Ends a run that never reached the orchestrator: the pages still get one result, and the claim on
// the runtime is given back.
void end_unstarted_run(const RuntimeTask& task, framework::EventEmitter* app, const RunEnvironment& env,
                       const std::string& reason) {
  Run run(task, env, app);
  RunOutcome outcome;
  outcome.status = RunStatus::Failed;
  outcome.final_action = NextAction::abort(std::string(kInternalError));
  emit_runtime_result(run, outcome, {0, 0, std::string(kInternalError) + ": " + reason, std::nullopt});
  // Cleared after the result is emitted, so a new start cannot be accepted before this run's
  // result has gone out.
  runtime_active_flag().store(false);
}

// The task and the environment are taken by value because the coroutine outlives the command that
// spawned it. The app is held by reference and must outlive the job.
framework::Task<void> runtime_task_runner(framework::App& app, RuntimeTask task,
                                          std::shared_ptr<const RunEnvironment> env) {
  print_line("[Backend] Waiting 200ms for frontend listener to initialize...");
  co_await framework::JobRuntime::sleep(kStartDelay);
  print_line("[Backend] Calling orchestrator::run_runtime_task...");
  auto started = std::make_shared<std::atomic<bool>>(false);
  // The task is copied, not moved, into the closure because it is needed again below if the
  // closure never runs. The captured shared pointer keeps the environment alive while the run uses
  // it.
  auto work = [&app, task, env, started]() mutable {
    started->store(true);
    return run_runtime_task(std::move(task), &app, *env);
  };
  auto outcome = co_await app.jobs().run_blocking(std::move(work));
  if (outcome) {
    print_line("[Backend] orchestrator completed successfully");
    co_return;
  }
  print_line("[Backend] orchestrator failed: orchestrator join failed: " + outcome.error());
  // Once the closure has begun, the result and the release of the claim belong to
  // run_runtime_task. Ending the run here as well could send a second result or clear the flag of
  // a newer run.
  if (!started->load()) end_unstarted_run(task, &app, *env, outcome.error());
}

}  // namespace

std::expected<std::string, std::string> session_id() {
  // The static keeps a failure too: if the first call gets an error, later calls return that same
  // error without trying again.
  static const std::expected<std::string, std::string> id = trace::random_uuid_v4();
  return id;
}

// fetch_add returns the value before the addition, so the first run gets 1 and two concurrent
// starts cannot share a number.
std::uint64_t next_run_id() { return run_counter().fetch_add(1); }

std::expected<void, std::string> run_runtime_task_command(framework::App& app,
                                                          const click_controller::ClickController& controller,
                                                          const click_controller::RecorderActivity& recorder,
                                                          const std::string& task_input, StartOptions options) {
  print_line("[Backend] run_runtime_task called with task_input: " + task_input);
  if (recorder.is_busy()) return std::unexpected(std::string(click_controller::kRecordingActive));
  // One run at a time: a second start would clear the first run's stop request and its active flag.
  // A stop the page sent after this start is this run's, even when its body ran first.
  if (!claim_run(options.arrived)) return std::unexpected(std::string(kRuntimeRunning));
  if (options.activate_overlay) options.activate_overlay();

  auto session = session_id();
  if (!session) {
    // The caller receives this error directly, so no result is emitted and only the claim has to
    // be undone.
    runtime_active_flag().store(false);
    return std::unexpected(session.error());
  }
  const std::uint64_t run_id = next_run_id();
  print_line("[Backend] Starting runtime task with run_id: " + std::to_string(run_id) + ", session_id: " + *session);
  auto env = options.environment
                 ? options.environment
                 : std::make_shared<const RunEnvironment>(system_environment(std::move(options.make_registry)));
  RuntimeTask task = build_runtime_task(controller.config_snapshot(), run_id, *session, env->desktop_window());
  if (!app.jobs().spawn(runtime_task_runner(app, task, env))) {
    // The command still answers with success here; the page learns of the failure from the run's
    // result.
    end_unstarted_run(task, &app, *env, "the job runtime has shut down");
  }
  return {};
}

void stop_runtime_task_command(const std::optional<std::string>& source, Arrival arrived) {
  take_stop(arrived, [&] {
    print_line("[Backend] stop_runtime_task called (source=" + source.value_or("unknown") + ") - setting stop flag");
  });
  print_line("[Backend] stop flag set, waiting for orchestrator runtime.result");
}

// Stamped with the present time, so it counts as later than the start of a run already under way
// and is not dropped as stale.
void request_stop() { take_stop(); }

}  // namespace velto::runtime
