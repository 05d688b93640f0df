/*
 * Turns page requests into calls on the click controller and turns the results back into status
 * records or error texts. Starts and stops pass through one helper that pairs the outcome with the
 * stop reason the controller holds afterwards. Settings changes go either through a patch or, for
 * the strategy, through a merge, check and save under the settings lock. They reach the next run,
 * because a start works from its own copy of the settings.
 */
#include "click_controller/click_commands.h"

#include <cstdio>
#include <utility>

#include "config/config_file.h"
#include "config/partial.h"
#include "config/update.h"
#include "framework/event_emitter.h"
#include "logger/log_events.h"

namespace velto::click_controller {
namespace {

// An error text passes through unchanged. On success the stop reason is read after the action, so
// a stop's answer already carries the reason it recorded.
std::expected<ClickStatusResponse, std::string> answer(const ClickController& controller,
                                                       std::expected<ClickStatus, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return status_response(controller, *outcome);
}

}  // namespace

const json_record::Schema<ClickStatusResponse>& describe(json_record::Tag<ClickStatusResponse>) {
  static const auto schema = json_record::Schema<ClickStatusResponse>("ClickStatusResponse")
                                 .required("status", &ClickStatusResponse::status)
                                 .optional("reason", &ClickStatusResponse::reason);
  return schema;
}

// The status comes from the caller because it can differ from the controller's own: a finished
// stop answers Stopped, while a later status query finds no run and reads Idle, or Error after a
// failed one.
ClickStatusResponse status_response(const ClickController& controller, ClickStatus status) {
  ClickStatusResponse response;
  response.status = std::string(status_text(status));
  if (const auto reason = controller.last_stop_reason()) response.reason = std::string(stop_reason_code(*reason));
  return response;
}

config::AppConfig get_config(const ClickController& controller) { return controller.config_snapshot(); }

ClickStatusResponse get_status(const ClickController& controller) {
  return status_response(controller, controller.status());
}

std::expected<ClickStatusResponse, std::string> start_click(ClickController& controller,
                                                            const RecorderActivity& recorder) {
  if (recorder.is_busy()) return std::unexpected(std::string(kRecordingActive));
  // With a run already going, this answers Running and starts no second one.
  return answer(controller, controller.start_click_loop());
}

std::expected<ClickStatusResponse, std::string> start_click_unlimited(ClickController& controller,
                                                                      const RecorderActivity& recorder) {
  // Checked before the patch, so a refusal leaves the stored maximum duration in place.
  if (recorder.is_busy()) return std::unexpected(std::string(kRecordingActive));
  config::PartialBehaviorConfig behavior;
  behavior.max_duration_ms = json_record::Tristate<std::uint64_t>::clear();
  config::ConfigPatch patch;
  patch.behavior = std::move(behavior);
  // Must precede the start, which copies the settings first thing. A run already going keeps its
  // old deadline, since its supervisor received the limit when it was spawned.
  if (auto patched = config::apply_patch(controller.settings(), patch); !patched) {
    return std::unexpected(std::move(patched.error()));
  }
  return answer(controller, controller.start_click_loop());
}

std::expected<ClickStatusResponse, std::string> stop_click(ClickController& controller,
                                                           const std::optional<std::string>& source) {
  const std::string line = "[Backend] stop_click requested (source=" + source.value_or("unknown") + ")\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // Without a reason, one already recorded for the run stays and is answered; if none is stored,
  // the answer's reason is null.
  return answer(controller, controller.stop_click_loop(std::nullopt));
}

std::expected<ClickStatusResponse, std::string> stop_panic(ClickController& controller) {
  return answer(controller, controller.stop_click_loop(StopReason::PanicTriggered));
}

config::StrategyConfig get_strategy(const ClickController& controller) {
  return controller.config_snapshot().behavior.strategy;
}

std::expected<config::StrategyConfig, std::string> set_strategy(ClickController& controller,
                                                                const config::PartialStrategyConfig& partial) {
  // Held to the end, so no other settings update can slip between reading, saving and replacing
  // the strategy.
  auto locked = config::lock(controller.settings());
  config::StrategyConfig next = locked.live().behavior.strategy;
  if (partial.id) next.id = *partial.id;
  if (partial.params) next.params = config::merge_json(next.params, *partial.params);
  // Parsing serves only as a check; the merged, unparsed form is what gets stored.
  if (auto parsed = config::parse_strategy(next); !parsed) {
    return std::unexpected("invalid strategy: " + parsed.error().text());
  }
  // The change is saved from a copy first, so a failed save leaves the live strategy untouched.
  config::AppConfig document = locked.live();
  document.behavior.strategy = next;
  if (auto saved = config::save(locked.path(), document); !saved) return std::unexpected(std::move(saved.error()));
  locked.live().behavior.strategy = next;
  return next;
}

config::TargetSpec get_target_spec(const ClickController& controller) {
  return config::static_lock_target(controller.config_snapshot().behavior.mode_state);
}

std::expected<void, std::string> set_target_spec(ClickController& controller, const config::TargetSpec& spec,
                                                 const std::optional<config::TargetMeta>& meta) {
  config::PartialBehaviorConfig behavior;
  config::ModeState mode_state;
  mode_state.static_lock = config::ModeStateStaticLock{.target = spec};
  behavior.mode_state = std::move(mode_state);
  // Cleared explicitly when absent: a start uses these facts to convert a screen point to physical
  // pixels, and old ones must not be applied to a new target.
  behavior.target_meta =
      meta ? json_record::Tristate<config::TargetMeta>::set(*meta) : json_record::Tristate<config::TargetMeta>::clear();
  config::ConfigPatch patch;
  patch.behavior = std::move(behavior);
  auto patched = config::apply_patch(controller.settings(), patch);
  if (!patched) return std::unexpected(std::move(patched.error()));
  return {};
}

bool close_to_tray_preference(const framework::App& app) {
  const auto controller = app.state<ClickController>();
  const config::AppConfig settings = controller ? controller->config_snapshot() : config::default_app_config();
  return settings.preference.close_button_behavior == config::CloseButtonBehaviorPref::minimize_to_tray;
}

StatusChangedPayload panic_stop(ClickController& controller) {
  // Read before the stop, which resets the id to 0. For run 7, the log gets 7; afterwards it would
  // look idle.
  if (const std::uint64_t run_id = controller.current_run_id(); run_id != 0) {
    logger::log_panic_triggered(run_id);
  } else {
    logger::log_panic_triggered_idle();
  }
  (void)controller.stop_click_loop(StopReason::PanicTriggered);
  StatusChangedPayload payload = status_response(controller, controller.status());
  // A stop by a caller cancels the run's supervisor, which otherwise announces the end, so the
  // event is sent here. Without an app handle the payload is still returned.
  if (auto events = controller.app_handle()) {
    framework::emit_or_let_go(*events, kStatusChangedEvent, json_record::to_text(payload));
  }
  return payload;
}

}  // namespace velto::click_controller
