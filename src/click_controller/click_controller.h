// The managed Auto Click state (`ClickController`): it owns the live settings (the configuration
// module's SettingsStore, which every reader of settings in the program goes through), the click
// adapter, the one click run that may exist at a time with its numbering and timing, the handle
// through which runs send events, and the reason the last run stopped. Starting a run, its loop
// (click_loop.h) and stopping it live here too; the command bodies are in click_commands.h.
//
// Locks: the run lock first; the configuration, stop-reason, event-handle and run-start locks are
// each taken alone inside it. The loop thread never takes the run lock, so a stop joins the loop
// while holding it.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "click_controller/click_adapter.h"
#include "click_controller/click_loop.h"
#include "click_controller/click_target.h"
#include "click_controller/schedule.h"
#include "click_controller/stop_reason.h"
#include "config/app_config.h"
#include "config/settings_store.h"
#include "framework/event_emitter.h"
#include "platform/input.h"
#include "platform/windows.h"

namespace velto::click_controller {

// A stop asked for on a click loop's thread (by a listener of its events) cannot join it.
inline constexpr std::string_view kStopFromLoop = "failed to stop click loop: called from the click loop's own thread";

// The facilities a controller acts through. system() gives the process's X display, the monitors
// of screen::monitor_by_device and a SendInputClickAdapter.
struct ClickPlatform {
  std::shared_ptr<platform::Windows> windows;
  std::shared_ptr<platform::Input> input;
  MonitorLookup monitor_by_device;
  std::shared_ptr<const ClickAdapter> adapter;

  static ClickPlatform system();
};

class ClickController {
 public:
  ClickController(std::shared_ptr<config::SettingsStore> settings, ClickPlatform platform = ClickPlatform::system());
  // Ends a run that still exists (without a click_stop record) and waits for its threads.
  ~ClickController();
  ClickController(const ClickController&) = delete;
  ClickController& operator=(const ClickController&) = delete;

  // The live settings and where they are saved. The App manages the same store for the
  // configuration commands.
  config::SettingsStore& settings() const { return *settings_; }
  const std::shared_ptr<config::SettingsStore>& settings_handle() const { return settings_; }

  // Where runs send "click_fx". The App owns this controller as a managed state, so setup passes a
  // handle that does not own the App (an aliasing shared_ptr with no owner), and stops the click
  // loop before the App goes away.
  void set_app_handle(std::shared_ptr<framework::EventEmitter> events);
  std::shared_ptr<framework::EventEmitter> app_handle() const;

  // A copy of the live settings.
  config::AppConfig config_snapshot() const;

  // Idle when no run exists, else the run's status. A run that ended with a click error has left
  // the slot, but its Error stays readable here until the next start.
  ClickStatus status() const;
  std::optional<StopReason> last_stop_reason() const;
  // True only for the newest run while it is still in the slot.
  bool is_session_running(std::uint64_t run_id) const;
  // Milliseconds since the current run started; none while idle.
  std::optional<std::uint64_t> run_elapsed_ms() const;
  // Keeps `reason` when nothing is stored or it is strictly more urgent than what is; prints
  // "Stop reason: " + its name when it is kept.
  void record_stop_reason(StopReason reason);
  // The current run's id; 0 while idle.
  std::uint64_t current_run_id() const { return current_run_id_.load(); }

  // Starts a run from a copy of the settings and answers Running; answers Running and changes
  // nothing while a run exists. Errors: "invalid strategy: ...", the window guard's texts,
  // "window guard: target outside window bounds", kCursorUnreadable, "failed to spawn click
  // thread: ...".
  std::expected<ClickStatus, std::string> start_click_loop();

  // Takes the run out, stops its loop and waits for it, records `reason` (none: a user stop) and
  // writes click_stop; answers Stopped, also when no run existed (then only the reason is offered).
  // Error: kStopFromLoop, and the run goes on.
  std::expected<ClickStatus, std::string> stop_click_loop(std::optional<StopReason> reason);

 private:
  struct ClickRun {
    std::uint64_t id = 0;
    std::shared_ptr<RunSignals> signals;
    std::jthread loop;
    std::jthread supervisor;  // the maximum-duration watchdog and the stops the loop asks for
  };
  enum class StopBy { caller, supervisor, destructor };

  // The steps of start_click_loop that act on the controller, each called with the run lock held.
  // claim_run forgets the last run's stop reason and error and gives the new run its number.
  std::uint64_t claim_run();
  // The run's loop thread and its supervisor. When the supervisor cannot be started, the loop is
  // stopped and joined again. Error: "failed to spawn click thread: ...".
  std::expected<ClickRun, std::string> spawn_run(LoopPlan plan, std::optional<std::uint64_t> max_duration_ms,
                                                 Clock::time_point started);
  // Puts the run in the slot, with the time it started.
  void install_run(ClickRun run, Clock::time_point started);

  void supervise(std::stop_token cancel, std::uint64_t run_id, std::shared_ptr<RunSignals> signals,
                 std::optional<std::uint64_t> max_duration_ms, Clock::time_point started);
  // The stop itself. With `only_run`, acts only when that run is still the newest one in the slot.
  // `errored`: the run ended with a click error; its status stays Error and no reason is recorded.
  std::expected<ClickStatus, std::string> stop_run(std::optional<StopReason> reason,
                                                    std::optional<std::uint64_t> only_run, StopBy by,
                                                    bool errored = false);
  void join_retired();

  const std::shared_ptr<config::SettingsStore> settings_;
  const ClickPlatform platform_;

  mutable std::mutex run_mutex_;
  std::optional<ClickRun> run_;
  std::atomic<std::uint64_t> run_counter_{0};
  std::atomic<std::uint64_t> current_run_id_{0};
  std::atomic<bool> ended_in_error_{false};

  mutable std::mutex clock_mutex_;
  std::optional<Clock::time_point> run_start_;

  mutable std::mutex events_mutex_;
  std::shared_ptr<framework::EventEmitter> events_;

  mutable std::mutex reason_mutex_;
  std::optional<StopReason> last_reason_;

  // Supervisors that stopped their own run cannot join themselves; they are joined by the next
  // start, or by the destructor.
  std::mutex retired_mutex_;
  std::vector<std::jthread> retired_;
};

// A start whose target is the cursor fails with this when the cursor cannot be read, rather than
// clicking at (0, 0).
inline constexpr std::string_view kCursorUnreadable = "cannot read the cursor position for a cursor click target";

// Setup's constructor of the controller: prints the start-up report of the stored target to
// standard output, then saves `loaded` once to `config_path` (a failure is printed to standard
// error and otherwise ignored).
std::shared_ptr<ClickController> startup_config_check(const std::filesystem::path& config_path,
                                                      config::AppConfig loaded,
                                                      ClickPlatform platform = ClickPlatform::system());

// The start-up report's lines, as printed.
std::string startup_report(const config::AppConfig& config);

}  // namespace velto::click_controller
