/*
 * Builds the table of commands that the pages can call and hands it to the dispatcher. Each add_
 * function registers one group; an entry lists where the parameters come from (the app, a managed
 * state, an argument of the call, the time of arrival) in the order in which its function takes
 * them, and whether it runs directly or as a job. command_table joins the groups, and
 * install_command_table shares the finished table read-only. Most entries only adapt a function of
 * another module, but the stop commands for clicks, runtime tasks, recording and replay first end
 * a keyboard-hook diagnosis.
 */
#include "main/command_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "click_controller/click_commands.h"
#include "click_controller/click_controller.h"
#include "click_controller/recorder_activity.h"
#include "config/capture_rect.h"
#include "config/intents.h"
#include "config/settings_store.h"
#include "config/strategy.h"
#include "config/template_store.h"
#include "config/update.h"
#include "feedback/feedback.h"
#include "hotkey_actions/function_key_mode.h"
#include "hotkey_actions/mouse_move_monitor.h"
#include "hotkey_actions/registration.h"
#include "logger/log_setup.h"
#include "main/fx_overlay.h"
#include "main/hotkey_capture.h"
#include "main/inline_commands.h"
#include "main/main_window.h"
#include "main/shell_commands.h"
#include "picker/picker.h"
#include "picker/picker_commands.h"
#include "recording/recording_commands.h"
#include "recording/replay.h"
#include "runtime/runtime_commands.h"
#include "runtime/runtime_flags.h"
#include "screen/monitor_records.h"
#include "tools/builtins/build_registry.h"
#include "tools/builtins/capture_template/capture_template_command.h"
#include "updater/check.h"
#include "updater/download.h"
#include "updater/endpoints.h"
#include "updater/install.h"
#include "updater/updater_state.h"
#include "window_guard/window_at_point.h"

namespace velto::main {

using click_controller::ClickController;

namespace {

// A body that cannot succeed: the fixed text of a command that only macOS answers.
auto fails_with(std::string_view text) {
  // The closure keeps only a view and makes the string when the command runs, so the text behind
  // it must live as long as the table does.
  return [text]() -> std::expected<void, std::string> { return std::unexpected(std::string(text)); };
}

// A permission that this platform never withholds.
bool granted() { return true; }

// Every stop also ends a keyboard-hook diagnosis: it holds the hooks that recording and replay need,
// and the recorder counts as busy for every skill while it runs.
void end_diagnosis(framework::App& app) {
  // When no recorder is managed there is no diagnosis to end, and the calling stop command simply
  // carries on.
  if (auto recorder = app.state<recording::RecorderManager>()) recorder->stop_diagnosis();
}

// set_config re-registers the hotkeys through the registration that setup manages; before the
// hotkeys are registered there is nothing to re-register.
config::HotkeyApplier& hotkey_applier(framework::App& app) {
  // Static, because the function returns a reference that must stay valid after it ends. Calls
  // that come before an applier is managed share this one object.
  static config::NoHotkeyRegistration none;
  auto applier = app.state<config::HotkeyApplier>();
  // The App keeps its states for its whole life, so the reference outlives the call.
  return applier ? *applier : none;
}

}  // namespace

// Accepts 8 to 35 characters, lower-case letters and single underscores, with no underscore at
// either end. "exit_app" just reaches the lower bound and "request_screen_recording_permission"
// the upper one; digits, capitals and hyphens are refused.
bool valid_command_name(std::string_view name) {
  // This test has to come first: front() and back() on the next line are undefined for an empty
  // name.
  if (name.size() < 8 || name.size() > 35) return false;
  if (name.front() == '_' || name.back() == '_') return false;
  // Zero is not an underscore, so the first character can never count as the second of a pair.
  // After that, previous trails one character behind and catches "stop__click".
  char previous = 0;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    if (c == '_' && previous == '_') return false;
    previous = c;
  }
  return true;
}

// Takes the command by value and ends the process for a bad or repeated name. The names are
// written in the code, so such a name is a programming mistake, and it shows as soon as the table
// is built, before the dispatcher receives it.
void CommandTable::add(Command command) {
  if (!valid_command_name(command.name) || commands_.contains(command.name)) {
    std::fprintf(stderr, "[Backend] command table: invalid or repeated command name \"%s\"\n", command.name.c_str());
    std::abort();
  }
  // The key is a copy of its own, so moving the command away cannot touch it, and the stored
  // command still carries its name.
  auto name = command.name;
  commands_.emplace(std::move(name), std::move(command));
}

// Answers null for an unknown name. Otherwise the pointer leads into the table itself and is good
// only while the table lives.
const Command* CommandTable::find(std::string_view name) const {
  const auto found = commands_.find(name);
  return found == commands_.end() ? nullptr : &found->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  // The names come out in the order in which the map iterates, which callers should not take for
  // the order of registration.
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

void add_shell_commands(CommandTable& table) {
  table.add(command("exit_app", app_handle("app")).sync(exit_app));
  table.add(command("open_log_dir", state<logger::LogState>("state")).sync(open_log_dir));
  table.add(command("open_external_url", arg<std::string>("url")).sync(open_external_url));
  table.add(command("get_os_version").sync(get_os_version));
  table.add(command("get_install_channel").sync([] { return get_install_channel(); }));
  // This command and the next cannot succeed on this platform. They are registered all the same,
  // so that find has an entry for them and a page that calls them gets the fixed text as the
  // error.
  table.add(command("open_accessibility_settings").sync(fails_with(kAccessibilitySettingsMacOnly)));
  table.add(command("request_screen_recording_permission").sync(fails_with(kScreenRecordingRequestMacOnly)));
}

void add_window_commands(CommandTable& table) {
  table.add(command("open_mini_window", app_handle("app")).sync(open_mini_window));
  table.add(command("minimize_to_tray", app_handle("app")).sync(minimize_to_tray));
  table.add(command("show_fx_capture_overlay", app_handle("appHandle")).sync(show_fx_capture_overlay));
  table.add(command("hide_fx_capture_overlay", app_handle("appHandle")).sync(hide_fx_capture_overlay));
  table.add(command("clear_fx_overlay", app_handle("appHandle")).sync(clear_fx_overlay));
  // Runs as a job because a submitted rectangle may have to wait for a snapshot that is still
  // being taken, by default for up to kSnapshotWait (2000 ms), and that wait blocks its thread.
  // The imageRef is optional since the rectangle can be released before the page has the snapshot.
  table.add(command("submit_fx_capture_rect", app_handle("appHandle"), arg<config::CaptureRect>("rect"),
                    optional_arg<std::string>("imageRef"))
                .async(submit_fx_capture_rect));
}

void add_inline_commands(CommandTable& table) {
  table.add(command("get_platform").sync(get_platform));
  // default_input() is called once, while the table is being built. The closure holds what it
  // returned for as long as the command exists, and each call reads the position through that same
  // object.
  table.add(command("get_cursor_position").sync([input = platform::default_input()] { return get_cursor_position(*input); }));
  table.add(command("set_hotkey_capture_mode", app_handle("app"), arg<bool>("enabled")).sync(set_hotkey_capture_mode));
  table.add(command("list_strategies").sync(config::list_strategies));
  table.add(command("open_screen_recording_settings").sync(fails_with(kScreenRecordingSettingsMacOnly)));
  table.add(command("open_input_monitoring_settings").sync(fails_with(kInputMonitoringSettingsMacOnly)));
  // The permission commands from here on answer true without asking the system. The request for
  // screen recording is not among them: add_shell_commands registers it with a fixed failure.
  table.add(command("check_accessibility_permission").sync(granted));
  table.add(command("request_accessibility_permission").sync(granted));
  table.add(command("check_screen_recording_permission").sync(granted));
  table.add(command("check_input_monitoring_permission").sync(granted));
  table.add(command("request_input_monitoring_permission").sync(granted));
}

void add_config_commands(CommandTable& table) {
  using config::SettingsStore;
  // Both parts are optional, so a page can send the behavior or the preference alone.
  table.add(command("set_config", app_handle("appHandle"), state<SettingsStore>("state"),
                    optional_arg<config::PartialBehaviorConfig>("behavior"),
                    optional_arg<config::PartialPreferenceConfig>("preference"))
                .sync([](framework::App& app, SettingsStore& store, auto behavior, auto preference) {
                  // The applier is looked up on each call, not when the table is built. A call
                  // made after the hotkeys are registered therefore finds the real one, while an
                  // earlier call gets the one that registers nothing.
                  return config::set_config(store, app, hotkey_applier(app), std::move(behavior), std::move(preference));
                }));
  table.add(command("list_intents", state<SettingsStore>("state")).sync(config::intents::list_intents));
  // This name and get_intent_summary below lead to the same function, so a change to its answer
  // shows under both.
  table.add(command("get_current_intent", state<SettingsStore>("state")).sync(config::intents::get_intent_summary));
  table.add(command("get_intent_summary", state<SettingsStore>("state")).sync(config::intents::get_intent_summary));
  table.add(command("set_current_intent", state<SettingsStore>("state"), arg<std::string>("intentId"))
                .sync(config::intents::set_current_intent));
  table.add(command("delete_template", arg<std::string>("templateRef"))
                .sync([](const std::string& reference) { return config::template_store::delete_template(reference); }));
}

void add_targets_commands(CommandTable& table) {
  table.add(command("list_screens").sync([] { return JsonText{screen::list_screens()}; }));
  table.add(command("get_window_guard_for_point", arg<std::int32_t>("x"), arg<std::int32_t>("y"))
                .sync([](std::int32_t x, std::int32_t y) {
                  return JsonText{window_guard::get_window_guard_for_point(x, y)};
                }));
  table.add(command("get_target_spec", state<ClickController>("state")).sync(click_controller::get_target_spec));
  table.add(command("set_target_spec", state<ClickController>("state"), arg<config::TargetSpec>("spec"),
                    optional_arg<config::TargetMeta>("meta"))
                .sync(click_controller::set_target_spec));
  table.add(command("capture_template", app_handle("appHandle"), arg<config::CaptureTemplateInput>("input"))
                .sync([](framework::App& app, const config::CaptureTemplateInput& input) {
                  return tools::capture_template::capture_template_command(app, input);
                }));
  // The picker is a declared state here, whereas the cancel below looks it up itself and accepts
  // that there may be none.
  table.add(command("pick_target_once", app_handle("app"), state<picker::Picker>("picker"),
                    optional_arg<bool>("windowAnchored"), optional_arg<bool>("captureSnapshot"))
                .async(picker::pick_target_once));
  // A cancel never fails: without a picker no pick can be waiting.
  table.add(command("cancel_pick_target", app_handle("app")).async([](framework::App& app) {
    if (auto picker = app.state<picker::Picker>()) picker::cancel_pick_target(*picker);
  }));
}

void add_click_commands(CommandTable& table) {
  using click_controller::RecorderActivity;
  table.add(command("get_config", state<ClickController>("state")).sync(click_controller::get_config));
  table.add(command("get_status", state<ClickController>("state")).sync(click_controller::get_status));
  // The overlay shows the run's click effects; it is shown first, whatever the start answers.
  table.add(command("start_click", app_handle("appHandle"), state<ClickController>("state"),
                    state<RecorderActivity>("recorder"))
                .sync([](framework::App& app, ClickController& controller, const RecorderActivity& recorder) {
                  activate_fx_overlay_for_runtime(app);
                  return click_controller::start_click(controller, recorder);
                }));
  table.add(command("start_click_unlimited", app_handle("appHandle"), state<ClickController>("state"),
                    state<RecorderActivity>("recorder"))
                .sync([](framework::App& app, ClickController& controller, const RecorderActivity& recorder) {
                  activate_fx_overlay_for_runtime(app);
                  return click_controller::start_click_unlimited(controller, recorder);
                }));
  table.add(command("stop_click", app_handle("app"), state<ClickController>("state"), optional_arg<std::string>("source"))
                .sync([](framework::App& app, ClickController& controller, const std::optional<std::string>& source) {
                  // The diagnosis ends before the controller is asked to stop, so it ends even
                  // when no click run is under way. stop_panic keeps the same order.
                  end_diagnosis(app);
                  return click_controller::stop_click(controller, source);
                }));
  table.add(command("stop_panic", app_handle("app"), state<ClickController>("state"))
                .sync([](framework::App& app, ClickController& controller) {
                  end_diagnosis(app);
                  return click_controller::stop_panic(controller);
                }));
  table.add(command("get_strategy", state<ClickController>("state")).sync(click_controller::get_strategy));
  table.add(command("set_strategy", state<ClickController>("state"),
                    arg<config::PartialStrategyConfig>("strategy"))
                .sync(click_controller::set_strategy));
}

void add_hotkey_commands(CommandTable& table) {
  table.add(command("take_hotkey_register_failures", app_handle("app")).sync(hotkey_actions::take_hotkey_register_failures));
  table.add(command("get_function_key_mode").sync(hotkey_actions::get_function_key_mode));
  table.add(command("get_mouse_move_tick").sync([]() -> std::expected<hotkey_actions::MouseMoveTick, ErrorObject> {
    // The monitor belongs to the process and not to the app's managed states, so the entry
    // declares no parameters.
    auto tick = hotkey_actions::get_mouse_move_tick(hotkey_actions::process_mouse_move_monitor());
    // The error is an enum value; its name becomes the code in the error object, so renaming a
    // value changes what the pages receive.
    if (!tick) return std::unexpected(ErrorObject{std::string(json_record::enum_name(tick.error()))});
    return *tick;
  }));
}

void add_runtime_commands(CommandTable& table) {
  using click_controller::RecorderActivity;
  // The overlay comes up only for an accepted start: a refused one changes nothing.
  // Both run as jobs, in either order; the time each call arrived says which stop ends which run.
  table.add(command("run_runtime_task", app_handle("appHandle"), arrival(), state<ClickController>("state"),
                    state<RecorderActivity>("recorder"), arg<std::string>("taskInput"))
                .async([](framework::App& app, runtime::Arrival arrived, const ClickController& controller,
                          const RecorderActivity& recorder, const std::string& task_input) {
                  // The overlay goes in as a callback because only the called function learns
                  // whether the start is accepted. RunEnvironment is looked up here instead of
                  // being declared as a state, so it may be absent and the callee gets the empty
                  // result of the lookup. The arrival time travels along so that a stop can be
                  // matched to this run even if the two jobs execute in the opposite order.
                  return runtime::run_runtime_task_command(
                      app, controller, recorder, task_input,
                      {[&app] { activate_fx_overlay_for_runtime(app); }, app.state<runtime::RunEnvironment>(),
                       tools::build_registry, arrived});
                }));
  table.add(command("stop_runtime_task", app_handle("app"), arrival(), optional_arg<std::string>("source"))
                .async([](framework::App& app, runtime::Arrival arrived, const std::optional<std::string>& source) {
                  // The arrival time was fixed before this job began, so the time spent on ending
                  // the diagnosis does not change which run the stop applies to.
                  end_diagnosis(app);
                  runtime::stop_runtime_task_command(source, arrived);
                }));
}

void add_recording_commands(CommandTable& table) {
  using recording::RecorderManager;
  // The recorder is declared as a state, but its parameter stays unnamed: the recording function
  // wants the handle that app.state returns, not a reference. The replay and diagnosis commands
  // below do the same.
  table.add(command("start_recording", app_handle("app"), state<ClickController>("controller"),
                    state<RecorderManager>("recorder"), optional_arg<recording::StartRecordingOptions>("options"))
                .sync([](framework::App& app, ClickController& controller, RecorderManager&, auto options) {
                  // runtime_active is passed uncalled, so the recording code can ask whether a
                  // Find & Click run is under way at the moment it decides, not at the moment the
                  // call was made.
                  return recording::start_recording(app, controller, app.state<RecorderManager>(), options,
                                                    runtime::runtime_active);
                }));
  table.add(command("stop_recording", app_handle("app"), state<RecorderManager>("recorder"))
                .async([](framework::App& app, RecorderManager& recorder) {
                  // Does what end_diagnosis does, but on the manager already at hand, and before
                  // the job that ends the recording.
                  recorder.stop_diagnosis();
                  return recording::stop_recording_job(app, app.state<RecorderManager>());
                }));
  table.add(command("push_recording_event", state<RecorderManager>("recorder"),
                    arg<recording::RecordedEvent>("event"))
                .sync(recording::push_recording_event));
  table.add(command("start_recording_replay", app_handle("app"), state<ClickController>("controller"),
                    state<RecorderManager>("recorder"), arg<recording::RecordingReplayRequest>("request"))
                .sync([](framework::App& app, ClickController& controller, RecorderManager&, auto request) {
                  // Captures nothing, so it can be kept and run after this command has returned;
                  // what it needs arrives as arguments. The request and the stop token are passed
                  // by value and moved on, while result_emitted is shared, so the flag lives until
                  // its last holder lets go. The tool registry is tied to the replay here, which
                  // is why recording::start_recording_replay does not have to be given it.
                  auto replay = [](framework::App& app, recording::RecordingReplayRequest request, std::uint64_t run_id,
                                   std::stop_token stop, std::shared_ptr<std::atomic<bool>> result_emitted,
                                   const std::function<void()>& played) {
                    recording::replay::replay_recording(app, tools::build_registry, std::move(request), run_id,
                                                        std::move(stop), std::move(result_emitted), played);
                  };
                  return recording::start_recording_replay(app, controller, app.state<RecorderManager>(),
                                                           std::move(request), runtime::runtime_active, replay);
                }));
  table.add(command("stop_recording_replay", state<RecorderManager>("recorder"), optional_arg<std::string>("source"))
                .sync([](RecorderManager& recorder, const std::optional<std::string>& source) {
                  recorder.stop_diagnosis();
                  return recording::stop_recording_replay(recorder, source);
                }));
  // The duration may be left out. Since the diagnosis runs as a job, a stop command can arrive in
  // the meantime and end it through stop_diagnosis.
  table.add(command("diagnose_keyboard_hook", app_handle("app"), state<RecorderManager>("recorder"),
                    optional_arg<std::uint64_t>("durationMs"))
                .async([](framework::App& app, RecorderManager&, std::optional<std::uint64_t> duration) {
                  return recording::diagnose_keyboard_hook(app, app.state<RecorderManager>(), duration);
                }));
}

namespace {

// An update command's failure as the pages read it: {"error_code": code}.
template <class T>
std::expected<T, ErrorObject> as_error_object(std::expected<T, updater::UpdaterError> result) {
  // The result was taken by value, so the code can be moved out of it here and the success value
  // below, without copies.
  if (!result) return std::unexpected(ErrorObject{std::move(result.error().error_code)});
  // A void result has no value to move, so the choice is made at compile time; the empty braces
  // then mean success.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace

void add_updater_commands(CommandTable& table) {
  using updater::UpdaterState;
  // The return type is written out because a coroutine cannot have its return type deduced. The
  // lambda captures nothing: a coroutine does not keep its lambda's captures alive across a
  // co_await. The app and the state are reference parameters instead, and both must outlive the
  // task. The two commands that follow are built the same way.
  table.add(command("check_update", app_handle("app"), state<UpdaterState>("state"))
                .async([](framework::App& app, UpdaterState& state)
                           -> framework::Task<std::expected<updater::UpdateCheckResult, ErrorObject>> {
                  co_return as_error_object(co_await updater::check_update(app, state));
                }));
  table.add(command("download_update", app_handle("app"), state<UpdaterState>("state"))
                .async([](framework::App& app, UpdaterState& state) -> framework::Task<std::expected<void, ErrorObject>> {
                  co_return as_error_object(co_await updater::download_update(app, state));
                }));
  // An installation ends the program: it waits while a click run or a Find & Click run is under way.
  table.add(command("download_and_install", app_handle("app"), state<UpdaterState>("state"),
                    state<ClickController>("controller"))
                .async([](framework::App& app, UpdaterState& state,
                          ClickController& controller) -> framework::Task<std::expected<void, ErrorObject>> {
                  // A function and not a value, so the installer code can ask for the current
                  // state whenever it needs to. It lives in this coroutine's frame until the
                  // awaited call finishes, which keeps its reference to the controller usable for
                  // that time.
                  auto busy = [&controller] {
                    // Either kind of run alone is enough to count as busy. The two are tracked
                    // separately, the first by the runtime and the second by the controller.
                    return runtime::runtime_active() || controller.status() == click_controller::ClickStatus::Running;
                  };
                  co_return as_error_object(co_await updater::download_and_install(app, state, busy));
                }));
  table.add(command("set_updater_endpoints", state<UpdaterState>("state"), optional_arg<std::string>("endpoints"))
                .sync(updater::set_updater_endpoints));
  table.add(command("set_auto_update_enabled", state<UpdaterState>("state"), arg<bool>("enabled"))
                .sync(updater::set_auto_update_enabled));
  // Feedback has no group of its own and is registered here; it uses its own service and none of
  // the updater's state.
  table.add(command("submit_feedback", app_handle("app"), state<feedback::FeedbackService>("service"),
                    arg<feedback::FeedbackPayload>("payload"))
                .async(feedback::submit_feedback));
}

// Each group only adds entries, so their order does not matter to a lookup. Names must be unique
// across all the groups, not just within one: the second use of a name aborts in add.
CommandTable command_table() {
  CommandTable table;
  add_shell_commands(table);
  add_window_commands(table);
  add_inline_commands(table);
  add_config_commands(table);
  add_targets_commands(table);
  add_click_commands(table);
  add_hotkey_commands(table);
  add_runtime_commands(table);
  add_updater_commands(table);
  add_recording_commands(table);
  return table;
}

void install_command_table(framework::App& app, DispatchObserver observe) {
  // Managed before the dispatcher is installed, so the switch is already among the app's states
  // when the first command can arrive.
  app.manage(capture_switch_for(app));
  // The table is const from here on, so it can be read from several threads without a lock, and
  // the shared pointer keeps it alive for as long as the dispatcher holds it.
  install_dispatcher(app, std::make_shared<const CommandTable>(command_table()), std::move(observe));
}

}  // namespace velto::main
