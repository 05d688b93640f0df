#include "main/setup.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "framework/app.h"
#include "framework/gtk/tray.h"
#include "logger/log_setup.h"
#include "main/fx_overlay.h"
#include "main/main_window.h"
#include "main/window_system.h"
#include "trace/trace_sink.h"

namespace velto::main {
namespace {

// A value set once for the life of the process.
template <class T>
class SetOnce {
 public:
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

SetOnce<std::filesystem::path>& config_path_cell() {
  static SetOnce<std::filesystem::path> cell;
  return cell;
}

SetOnce<std::filesystem::path>& template_root_cell() {
  static SetOnce<std::filesystem::path> cell;
  return cell;
}

void on_tray_menu_event(framework::App& app, std::string_view id) {
  if (id == kTrayExitId) app.exit(0);
}

void on_tray_icon_event(framework::App& app, const framework::gtk::TrayIconEvent& event) {
  if (event.button != framework::gtk::TrayButton::Left) return;
  auto window = native_window(app, kMainWindowLabel);
  if (!window) return;
  (void)window->set_skip_taskbar(false);
  (void)window->show();
  apply_text_scale_compensation(app, *window);
  (void)window->set_focus();
}

std::expected<void, std::string> build_tray(framework::App& app, const AppContext& context) {
  framework::gtk::TrayOptions options;
  if (!context.default_window_icon.empty()) {
    options.icon_png.emplace(context.default_window_icon.begin(), context.default_window_icon.end());
  }
  options.menu.push_back({std::string(kTrayExitId), std::string(kTrayExitText)});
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

}  // namespace

bool set_config_path(std::filesystem::path path) { return config_path_cell().set(std::move(path)); }
std::optional<std::filesystem::path> config_path() { return config_path_cell().get(); }
bool set_template_root(std::filesystem::path path) { return template_root_cell().set(std::move(path)); }
std::optional<std::filesystem::path> template_root() { return template_root_cell().get(); }

std::expected<void, std::string> setup(framework::App& app, const AppContext& context) {
  auto paths = app.path();

  // 1. The log, with its start event.
  logger::AppHandle handle{paths.app_log_dir(), paths.app_data_dir(), context.version};
  auto log = logger::init(handle);
  if (!log) return std::unexpected(log.error());
  app.manage(std::make_shared<logger::LogState>(std::move(*log)));

  // 2. The configuration file's path.
  auto config_dir = paths.app_config_dir();
  if (!config_dir) return std::unexpected(config_dir.error());
  set_config_path(*config_dir / "config.json");

  // 3. The template folder.
  auto data_dir = paths.app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  auto templates = *data_dir / "templates";
  std::error_code error;
  std::filesystem::create_directories(templates, error);
  if (error) std::fprintf(stderr, "[Backend] failed to create templates dir: %s\n", error.message().c_str());
  set_template_root(templates);

  // 4. The configuration load, 5. the click controller and 6. the recorder and updater states are
  // added here by the settings, click-controller, recording and updater modules, in this order.

  // 7. The overlay window, hidden and click-through.
  if (auto overlay = ensure_fx_overlay_window(app); !overlay) return std::unexpected(overlay.error());

  // 8. The image-matching library folder, 9. its runtime check and 10. the global hotkeys come
  // here with their modules.

  // 11. The tray.
  if (auto tray = build_tray(app, context); !tray) return tray;

  // 12. The main window.
  if (auto opened = open_mini_window(app); !opened) return std::unexpected(opened.error());
  if (auto window = native_window(app, kMainWindowLabel)) {
    place_new_window(app, *window);
    spawn_restyle_new_window(app, window);
    attach_main_window_handler(app, window);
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
