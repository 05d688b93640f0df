// The program's entry point: the mock trace, or the desktop application: the DPI awareness, the
// manifest, the single instance, the windowing system, setup (which installs the command table),
// then the event loop.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "files/regular_file.h"
#include "framework/app.h"
#include "framework/gtk/glib_log_bridge.h"
#include "framework/gtk/gtk_thread.h"
#include "framework/gtk/web_host.h"
#include "framework/paths.h"
#include "framework/single_instance.h"
#include "platform/process.h"
#include "main/app_context.h"
#include "main/main_window.h"
#include "main/setup.h"
#include "main/window_system.h"
#include "matcher/allocator_retention.h"
#include "screen/capture_folder.h"
#include "screen/dpi_awareness.h"
#include "trace/mock_trace.h"

namespace {

using velto::framework::App;
namespace gtk = velto::framework::gtk;
namespace main_ = velto::main;

constexpr int kFatalExitCode = 101;

int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return kFatalExitCode;
}

// With VELTO_STARTUP_REPORT=1 the program reports on stdout when its main window is first mapped
// and when the first page command was answered, in milliseconds since main began (the start-up
// benchmark and the whole-program tests read these lines).
class StartupReport {
 public:
  StartupReport() : enabled_(std::getenv("VELTO_STARTUP_REPORT") && std::string_view(std::getenv("VELTO_STARTUP_REPORT")) == "1") {}
  void line(const std::string& what) {
    if (!enabled_) return;
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    std::printf("[Startup] %s after %.1f ms\n", what.c_str(), ms);
    std::fflush(stdout);
  }

 private:
  bool enabled_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

gtk::WindowOptions options_of(const main_::WindowDefinition& definition) {
  gtk::WindowOptions options;
  options.label = definition.label;
  options.url = definition.url;
  options.title = definition.title;
  options.width = definition.width;
  options.height = definition.height;
  options.resizable = definition.resizable;
  options.visible = definition.visible;
  options.transparent = definition.transparent;
  options.decorations = definition.decorations;
  options.always_on_top = definition.always_on_top;
  options.focusable = definition.focus;
  options.skip_taskbar = definition.skip_taskbar;
  return options;
}

int run_application(int argc, char** argv) {
  StartupReport report;
  // Before any window exists; on X it makes no server call, so it may precede GTK.
  velto::screen::declare_process_dpi_awareness();
  auto context = main_::context_thread();
  if (!context) return fatal(context.error());

  std::vector<std::string> args(argv, argv + argc);
  std::error_code cwd_error;
  std::string cwd = std::filesystem::current_path(cwd_error).string();
  auto instance_folder = velto::framework::single_instance_folder(
      velto::framework::PathResolver::from_process(context->identifier), context->identifier, ::getuid());
  if (!instance_folder) return fatal("error while building the application: single instance: " + instance_folder.error());
  const char* display = std::getenv("DISPLAY");
  auto lock = velto::framework::claim_single_instance(
      *instance_folder, velto::framework::single_instance_socket_name(context->identifier, display ? display : ""), args,
      cwd);
  if (!lock) return fatal("error while building the application: single instance: " + lock.error());
  if (!*lock) return 0;  // the running instance took over

  App app(velto::framework::AppOptions{context->identifier, {}});
  // Later starts are read on the server's own thread; only a whole message reaches the GTK thread.
  // One that comes before the window host exists finds no main window to bring back, and is dropped.
  auto instances = velto::framework::SingleInstanceServer::start(
      std::move(**lock),
      [&app](velto::framework::InstanceMessage) { gtk::run_on_gtk_thread([&app] { main_::on_second_instance(app); }); },
      [](const std::string& reason) { std::fprintf(stderr, "[Backend] second instance: %s\n", reason.c_str()); });
  if (!instances) return fatal("error while building the application: single instance: " + instances.error());
  gtk::install_glib_log_bridge();

  auto paths = app.path();
  gtk::HostOptions host_options;
  host_options.assets = std::shared_ptr<const velto::framework::AssetTable>(context->assets, [](auto*) {});
  host_options.info = {context->product_name, context->version};
  // The pages run under a content security policy (a safe form: without one any script that got
  // into a page could send what it reads anywhere); it lets them reach the services the page build
  // configures, and nothing else outside our scheme.
  if (context->assets) host_options.connect_sources = gtk::listed_connect_sources(*context->assets);
  auto data_dir = paths.app_data_dir();
  if (!data_dir) return fatal("error while building the application: " + data_dir.error());
  host_options.website_data_dir = *data_dir / "webview";
  host_options.asset_roots.push_back(*data_dir / "templates");
  // The private folder the screen module writes its captures to (the overlay's desktop snapshot,
  // the picker's capture), which the pages show.
  if (auto captures = velto::screen::capture_dir()) host_options.asset_roots.push_back(*captures);
  // The explicit switch of the whole-program tests: a script that drives the pages through the bridge.
  if (const char* script = std::getenv("VELTO_E2E_PAGE_SCRIPT"); script && *script) {
    constexpr std::size_t kMaxScriptBytes = 16 * 1024 * 1024;
    auto text = velto::files::read_regular_file(script, kMaxScriptBytes);
    if (!text) {
      return fatal("error while building the application: cannot read VELTO_E2E_PAGE_SCRIPT " + std::string(script) +
                   ": " + text.error().text(kMaxScriptBytes));
    }
    host_options.test = gtk::WebWindowTestOptions{.page_script = std::move(*text)};
  }
  host_options.icon_png.emplace(context->default_window_icon.begin(), context->default_window_icon.end());
  // GTK opens its display here, before the platform layer's first X connection: the platform chains
  // to the X error handlers it finds installed, and GDK would replace the platform's if it came later.
  auto host = gtk::WebHost::create(app, std::move(host_options));
  if (!host) return fatal("error while building the application: " + host.error());
  app.set_window_host(*host);

  auto system = std::make_shared<main_::WindowSystem>();
  std::weak_ptr<gtk::WebHost> weak_host = *host;
  system->create_window = [weak_host](const gtk::WindowOptions& options)
      -> std::expected<std::shared_ptr<velto::framework::NativeWindow>, std::string> {
    auto held = weak_host.lock();
    if (!held) return std::unexpected(std::string("the window system has ended"));
    return held->create_window(options);
  };
  system->composited = [weak_host] {
    auto held = weak_host.lock();
    return held && held->screen_is_composited();
  };
  system->text_dpi = [weak_host] {
    auto held = weak_host.lock();
    return held ? held->text_dpi() : std::nullopt;
  };
  system->watch_repaint = [](velto::platform::Rect area) -> std::unique_ptr<velto::platform::RepaintWatch> {
    auto watch = velto::platform::watch_repaint(area);
    return watch ? std::move(*watch) : nullptr;
  };
  app.manage(system);

  // The windows of the manifest exist before setup runs.
  for (const auto& definition : context->windows) {
    if (!definition.create) continue;
    auto window = (*host)->create_window(options_of(definition));
    if (!window) return fatal("error while building the application: " + window.error());
    if (definition.label == main_::kMainWindowLabel) {
      (*window)->on_event([&report, mapped = false](velto::framework::WindowEventKind kind) mutable {
        if (kind == velto::framework::WindowEventKind::Mapped && !mapped) {
          mapped = true;
          report.line("main window mapped");
        }
        return true;
      });
    }
  }

  // The dispatcher calls this on the event-loop thread only.
  bool first_answer = true;
  auto observe = [&report, &first_answer](const std::string& name, bool taken) {
    if (!first_answer) return;
    first_answer = false;
    report.line("first page command " + name + (taken ? " answered" : " not found"));
  };
  if (auto done = main_::setup(app, *context, observe); !done) {
    return fatal("error while building the application: " + done.error());
  }
  int code = (*host)->run();
  instances->reset();
  main_::teardown(app);
  app.shutdown();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread, file or web process: what the program and its web view write (settings, logs,
  // templates, captures, the web view's storage with typed text) is the user's alone, whatever the
  // file mask it was started with; the programs it starts get that mask back.
  velto::platform::keep_new_files_private();
  velto::matcher::limit_allocator_retention();
  if (velto::trace::mock_trace_requested(std::span<char* const>(argv, static_cast<std::size_t>(argc)))) {
    if (auto written = velto::trace::run_mock_trace(); !written) {
      std::fprintf(stderr, "mock trace failed: %s\n", written.error().c_str());
    }
    return 0;
  }
  return run_application(argc, argv);
}
