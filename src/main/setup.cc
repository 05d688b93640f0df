#include "main/setup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "click_controller/click_commands.h"
#include "click_controller/click_controller.h"
#include "click_controller/recorder_activity.h"
#include "config/config_file.h"
#include "config/settings_store.h"
#include "config/template_store.h"
#include "framework/app.h"
#include "framework/gtk/tray.h"
#include "framework/native_window.h"
#include "framework/window_result.h"
#include "hotkey_actions/actions.h"
#include "hotkey_actions/registration.h"
#include "logger/log_setup.h"
#include "main/command_table.h"
#include "main/fx_overlay.h"
#include "main/hotkey_capture.h"
#include "main/main_window.h"
#include "main/runtime_check.h"
#include "main/window_system.h"
#include "picker/system_picker.h"
#include "recording/recorder.h"
#include "recording/recording_commands.h"
#include "runtime/runtime_commands.h"
#include "screen/capture_folder.h"
#include "screen/screen_capture.h"
#include "trace/trace_sink.h"
#include "feedback/feedback.h"
#include "updater/updater_state.h"
#include "files/private_folder.h"

namespace velto::main {
#ifndef VELTO_FEEDBACK_ENDPOINT
#define VELTO_FEEDBACK_ENDPOINT ""
#endif

namespace {

constexpr std::string_view kTrayLogPrefix = "[Tray]";

// The update state's fixed settings: the running version, the update plug-in settings of the
// manifest and "updater.log" beside the JSON-lines log.
updater::UpdaterSettings updater_settings(const framework::App& app, const AppContext& context) {
  updater::UpdaterSettings settings;
  settings.version = context.version;
  if (context.plugins.contains("updater")) settings.plugin = nlohmann::json::parse(context.plugins["updater"].dump());
  if (auto log_dir = app.path().app_log_dir()) settings.log_dir = *log_dir;
  // The program lives in <prefix>/bin; an installer replaces that installation.
  if (auto bin = app.path().resource_dir()) settings.install_prefix = bin->parent_path();
  if (auto temp = app.path().temp_dir()) settings.temp_dir = *temp;
  return settings;
}

void on_tray_menu_event(framework::App& app, std::string_view id) {
  if (id == kTrayExitId) app.exit(0);
}

void on_tray_icon_event(framework::App& app, const framework::gtk::TrayIconEvent& event) {
  if (event.button != framework::gtk::TrayButton::Left) return;
  auto window = native_window(app, kMainWindowLabel);
  if (!window) return;
  framework::report_window_failure(kTrayLogPrefix, "set_skip_taskbar", window->set_skip_taskbar(false));
  framework::report_window_failure(kTrayLogPrefix, "show", window->show());
  apply_text_scale_compensation(app, *window);
  framework::report_window_failure(kTrayLogPrefix, "set_focus", window->set_focus());
}

std::expected<void, std::string> build_tray(framework::App& app, const AppContext& context) {
  framework::gtk::TrayOptions options;
  options.id = context.identifier;
  if (!context.default_window_icon.empty()) {
    options.icon_png.emplace(context.default_window_icon.begin(), context.default_window_icon.end());
  }
  if (auto data = app.path().app_data_dir()) options.icon_dir = *data / "tray";
  options.menu.push_back({std::string(kTrayExitId), std::string(kTrayExitText)});
  options.left_click_item = std::string(kTrayShowText);
  framework::App* app_ptr = &app;
  options.on_menu_event = [app_ptr](std::string_view id) { on_tray_menu_event(*app_ptr, id); };
  options.on_icon_event = [app_ptr](const framework::gtk::TrayIconEvent& event) { on_tray_icon_event(*app_ptr, event); };
  auto menu = framework::gtk::Tray::build_menu(options);
  if (!menu) return std::unexpected(menu.error());
  // Without a tray host the program runs without a tray, silently.
  if (auto tray = framework::gtk::Tray::build(std::move(options), *menu)) app.manage(*tray);
  app.manage(*menu);
  return {};
}

// The shell's windows ask the settings whether closing the main window hides it to the tray, and
// the screen module for the capture overlay's desktop snapshot.
std::shared_ptr<ShellHooks> shell_hooks() {
  auto hooks = std::make_shared<ShellHooks>();
  hooks->close_to_tray = [](framework::App& app) { return click_controller::close_to_tray_preference(app); };
  hooks->take_desktop_snapshot = []() -> std::expected<ShellHooks::WriteSnapshot, std::string> {
    auto taken = screen::take_capture(screen::CaptureTarget{screen::desktop_window(), std::nullopt}, std::nullopt);
    if (!taken) return std::unexpected(taken.error().text);
    auto pending = std::make_shared<screen::PendingCapture>(std::move(*taken));
    return [pending]() -> std::expected<std::filesystem::path, std::string> {
      auto written = std::move(*pending).write();
      if (!written) return std::unexpected(written.error().text);
      return std::filesystem::path(written->path);
    };
  };
  return hooks;
}

// What an earlier run that ended abnormally may have left behind: the pick cursor on the whole
// desktop, and captures of the user's screen.
void clear_left_overs() {
  picker::restore_left_over_pick_cursors();
  screen::prune_captures_at_start();
}

// The show/hide hotkey works on the shell's native windows.
class NativeWindowVisibility final : public hotkey_actions::WindowVisibility {
 public:
  std::expected<bool, std::string> is_visible(framework::Window& window) override {
    auto native = as_native(window);
    if (!native) return std::unexpected(native.error());
    return (*native)->is_visible();
  }
  std::expected<void, std::string> set_skip_taskbar(framework::Window& window, bool skip) override {
    return with_native(window, [skip](framework::NativeWindow& w) { return w.set_skip_taskbar(skip); });
  }
  std::expected<void, std::string> unminimize(framework::Window& window) override {
    return with_native(window, [](framework::NativeWindow& w) { return w.unminimize(); });
  }
  std::expected<void, std::string> show(framework::Window& window) override {
    return with_native(window, [](framework::NativeWindow& w) { return w.show(); });
  }
  std::expected<void, std::string> hide(framework::Window& window) override {
    return with_native(window, [](framework::NativeWindow& w) { return w.hide(); });
  }
  std::expected<void, std::string> set_focus(framework::Window& window) override {
    return with_native(window, [](framework::NativeWindow& w) { return w.set_focus(); });
  }

 private:
  static std::expected<framework::NativeWindow*, std::string> as_native(framework::Window& window) {
    auto* native = dynamic_cast<framework::NativeWindow*>(&window);
    if (native == nullptr) return std::unexpected("window " + window.label() + " is not a native window");
    return native;
  }
  template <class Step>
  static std::expected<void, std::string> with_native(framework::Window& window, Step step) {
    auto native = as_native(window);
    if (!native) return std::unexpected(native.error());
    return step(**native);
  }
};

}  // namespace

void watch_page_loads(framework::App& app, framework::NativeWindow& window) {
  framework::App* app_ptr = &app;
  window.on_event([app_ptr](framework::WindowEventKind kind) {
    if (kind == framework::WindowEventKind::PageLoaded) on_page_loaded(*app_ptr);
    return true;
  });
}

void register_global_hotkeys(framework::App& app) {
  app.manage(std::shared_ptr<hotkey_actions::WindowVisibility>(std::make_shared<NativeWindowVisibility>()));
  hotkey_actions::setup_hotkeys(app);
}

void teardown(framework::App& app) {
  // The hotkey threads hold the App: they end first. A recording's hooks end too, which ends its
  // consumer, a job that uses the App.
  hotkey_actions::shutdown_hotkeys(app);
  if (auto recorder = app.state<recording::RecorderManager>()) recorder->stop_hooks();
  auto controller = app.state<click_controller::ClickController>();
  if (controller && controller->status() == click_controller::ClickStatus::Running) {
    (void)controller->stop_click_loop(std::nullopt);
  }
  // A find-and-click run sees the request within one 50 ms slice and ends before the job runtime's
  // grace runs out.
  runtime::request_stop();
}

std::expected<void, std::string> setup(framework::App& app, const AppContext& context, DispatchObserver observe) {
  auto paths = app.path();

  // 1. The log, with its start event.
  logger::AppHandle handle{paths.app_log_dir(), paths.app_data_dir(), context.version};
  auto log = logger::init(handle);
  if (!log) return std::unexpected(log.error());
  app.manage(std::make_shared<logger::LogState>(std::move(*log)));

  // 2. The configuration file's path.
  auto config_dir = paths.app_config_dir();
  if (!config_dir) return std::unexpected(config_dir.error());
  const auto config_file = *config_dir / config::kConfigFileName;
  config::set_config_path(config_file);

  // 3. The template folder.
  auto data_dir = paths.app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  auto templates = *data_dir / "templates";
  std::error_code error;
  // The data folder itself too: an earlier start may have made it open to others.
  for (const auto& folder : {*data_dir, templates}) {
    if (auto made = files::make_private_folders(folder); !made && !error) error = made.error();
  }
  if (error) std::fprintf(stderr, "[Backend] failed to create templates dir: %s\n", error.message().c_str());
  config::template_store::set_template_root(templates);

  // 4. The configuration, and 5. the click controller, whose start-up check saves it at once (a
  // missing file is created, one that could not be read is replaced by the defaults). The
  // controller's store is the one live settings document: the configuration commands use it too.
  auto controller = click_controller::startup_config_check(config_file, config::load(config_file));
  // The App owns the controller, so the controller's handle of the App must not own it; teardown()
  // ends a run before the App goes.
  controller->set_app_handle(std::shared_ptr<framework::EventEmitter>(std::shared_ptr<void>(), &app));
  app.manage(controller);
  app.manage(controller->settings_handle());

  // 6. The recorder, idle; the click commands and the runtime ask it whether a recording, a replay
  // or a hook diagnosis is under way.
  auto recorder = std::make_shared<recording::RecorderManager>();
  app.manage(recorder);
  app.manage(std::shared_ptr<click_controller::RecorderActivity>(recorder));
  // The update state and the feedback service.
  app.manage(std::make_shared<updater::UpdaterState>(updater_settings(app, context)));
  auto feedback_service = std::make_shared<feedback::FeedbackService>();
  feedback_service->base_url = VELTO_FEEDBACK_ENDPOINT;
  // The whole-program tests point feedback at a server of their own.
  if (const char* endpoint = std::getenv("VELTO_FEEDBACK_ENDPOINT"); endpoint && *endpoint) feedback_service->base_url = endpoint;
  app.manage(feedback_service);

  // The panic stop also ends a find-and-click run, a replay and a keyboard-hook diagnosis.
  auto brakes = std::make_shared<hotkey_actions::PanicBrakes>();
  brakes->add(runtime::request_stop);
  brakes->add([recorder] { recorder->stop_diagnosis(); });
  brakes->add([recorder] { (void)recording::stop_recording_replay(*recorder, "panic"); });
  app.manage(brakes);

  // The one target picker of the process, on the real desktop.
  app.manage(picker::make_system_picker());

  // The commands, before any page can call one (pages load once the event loop runs).
  install_command_table(app, std::move(observe));
  clear_left_overs();

  app.manage(shell_hooks());

  // 7. The overlay window, hidden and click-through.
  auto overlay = ensure_fx_overlay_window(app);
  if (!overlay) return std::unexpected(overlay.error());
  watch_page_loads(app, **overlay);
  keep_ripples_out_of_captures(app);

  // 8. The image-matching libraries' folder and 9. their runtime.
  set_opencv_dll_directory(app);
  ensure_vc_runtime(app);

  // 10. The global hotkeys.
  register_global_hotkeys(app);

  // 11. The tray.
  if (auto tray = build_tray(app, context); !tray) return tray;

  // 12. The main window.
  if (auto opened = open_mini_window(app); !opened) return std::unexpected(opened.error());
  if (auto window = native_window(app, kMainWindowLabel)) {
    place_new_window(app, *window);
    spawn_restyle_new_window(app, window);
    attach_main_window_handler(app, window);
    watch_page_loads(app, *window);
  }

  // 13. The trace echo.
  if (trace::trace_event_log_enabled()) {
    app.listen("trace-event", [](const framework::Event&) {
      std::fputs("[UI observability] trace-event received\n", stdout);
      std::fflush(stdout);
    });
    std::fputs("Step 1: trace-event listener registered\n", stdout);
    std::fflush(stdout);
  }
  return {};
}

}  // namespace velto::main
