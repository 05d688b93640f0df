// The bodies of the commands that start and stop a find-and-click run, the run numbering and the
// session identifier, and the background job that runs one run after the start delay.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "click_controller/click_controller.h"
#include "click_controller/recorder_activity.h"
#include "framework/app.h"
#include "runtime/run_environment.h"
#include "runtime/runtime_flags.h"

namespace velto::runtime {

inline constexpr std::chrono::milliseconds kStartDelay{200};

// The process's session identifier, made on first use. Error: the random source's.
std::expected<std::string, std::string> session_id();

// The next run number (1 first).
std::uint64_t next_run_id();

struct StartOptions {
  // Brings the click-effect overlay up; called once a start is accepted.
  std::function<void()> activate_overlay;
  // The world the run works in; when absent, the system's (system_environment) around the tools of
  // `make_registry`, which is then required.
  std::shared_ptr<const RunEnvironment> environment;
  RegistryMaker make_registry;
  // When the start arrived (runtime_flags.h): a stop that arrived later ends this run.
  Arrival arrived = std::chrono::steady_clock::now();
};

// run_runtime_task: refuses with "recording_active" while the recorder is busy and with
// "runtime_running" while a run is under way (from acceptance to its result); otherwise claims the
// run and clears any stop request that arrived before the start in one step (a stop that arrived
// after it ends this run, whichever body ran first), numbers
// the run, builds its task from a copy of the settings, starts the job and answers at once.
std::expected<void, std::string> run_runtime_task_command(framework::App& app,
                                                          const click_controller::ClickController& controller,
                                                          const click_controller::RecorderActivity& recorder,
                                                          const std::string& task_input, StartOptions options);

// stop_runtime_task: sets the stop request whether or not a run is active, unless it arrived before
// the active run's start (it was meant for the run before); waits only for a click already under
// way, never for the run.
void stop_runtime_task_command(const std::optional<std::string>& source,
                               Arrival arrived = std::chrono::steady_clock::now());

// What the panic stop pulls: the stop request, with no lines of the command. Once it returns, the
// run sends no more input.
void request_stop();

}  // namespace velto::runtime
