// The bodies of the Auto Click commands of the pages (get_config, get_status, start_click,
// start_click_unlimited, stop_click, stop_panic, get_strategy, set_strategy, get_target_spec,
// set_target_spec), the close-button preference, and the panic stop that the panic hotkey runs.
// Each body answers a value or an error text exactly as the pages expect; the command table in
// main reads the arguments and hands over the managed states.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "click_controller/click_controller.h"
#include "click_controller/recorder_activity.h"
#include "config/app_config.h"
#include "config/mode_state.h"
#include "config/strategy.h"
#include "config/target_spec.h"
#include "framework/app.h"
#include "json_record/record.h"

namespace velto::click_controller {

inline constexpr std::string_view kRecordingActive = "recording_active";
inline constexpr std::string_view kStatusChangedEvent = "status-changed";

// {"status": "Idle" | "Running" | "Stopped" | "Error", "reason": a stop-reason code or null}: the
// answer of the start, stop and status commands, and the payload of "status-changed".
struct ClickStatusResponse {
  std::string status;
  std::optional<std::string> reason;
  bool operator==(const ClickStatusResponse&) const = default;
};
using StatusChangedPayload = ClickStatusResponse;
const json_record::Schema<ClickStatusResponse>& describe(json_record::Tag<ClickStatusResponse>);

// `status` as given, the reason as the controller holds it now.
ClickStatusResponse status_response(const ClickController& controller, ClickStatus status);

// get_config: a copy of the live settings.
config::AppConfig get_config(const ClickController& controller);
// get_status: the controller's status and last stop reason now.
ClickStatusResponse get_status(const ClickController& controller);

// start_click. The command table shows the overlay for the run before calling this, whatever it
// answers. Refuses with "recording_active" while the recorder is busy.
std::expected<ClickStatusResponse, std::string> start_click(ClickController& controller,
                                                            const RecorderActivity& recorder);
// start_click_unlimited: as start_click, after removing the maximum duration from the settings
// (saved; it stays removed after the run). A refused update is the answer and starts nothing.
std::expected<ClickStatusResponse, std::string> start_click_unlimited(ClickController& controller,
                                                                      const RecorderActivity& recorder);
// stop_click: prints "[Backend] stop_click requested (source=" + source or "unknown" + ")" to
// standard error and stops the run as a user stop.
std::expected<ClickStatusResponse, std::string> stop_click(ClickController& controller,
                                                           const std::optional<std::string>& source);
// stop_panic: stops the run with the reason PanicTriggered.
std::expected<ClickStatusResponse, std::string> stop_panic(ClickController& controller);

// get_strategy: the live strategy.
config::StrategyConfig get_strategy(const ClickController& controller);
// set_strategy: the live strategy with the given id and the given params merged in, checked,
// saved, then made live. Errors: "invalid strategy: " + the strategy error, the save's text. A
// running loop keeps the strategy it started with.
std::expected<config::StrategyConfig, std::string> set_strategy(ClickController& controller,
                                                                const config::PartialStrategyConfig& partial);

// get_target_spec: the stored static-lock target, None when there is none.
config::TargetSpec get_target_spec(const ClickController& controller);
// set_target_spec: stores `spec` as the static-lock target and `meta` as the target's monitor facts
// (none removes them), keeping the other parts of the mode state; the settings update's error text
// otherwise. No range or bounds are checked here: the run does that.
std::expected<void, std::string> set_target_spec(ClickController& controller, const config::TargetSpec& spec,
                                                 const std::optional<config::TargetMeta>& meta);

// Whether closing the main window hides it to the tray (closeButtonBehavior minimizeToTray) rather
// than ending the program. Reads the ClickController that `app` manages (the default settings
// when there is none).
bool close_to_tray_preference(const framework::App& app);

// The panic stop: writes panic_triggered with the current run's id (panic_triggered_idle while
// idle), stops the run with PanicTriggered (an error is dropped), then sends "status-changed" with
// the status and reason read afterwards through the controller's app handle (a failure is dropped)
// and answers that payload.
StatusChangedPayload panic_stop(ClickController& controller);

}  // namespace velto::click_controller
