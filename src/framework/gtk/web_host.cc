#include "framework/gtk/web_host.h"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "framework/gtk/gtk_thread.h"
#include "framework/gtk/page_bridge.h"
#include "files/regular_file.h"
#include "framework/gtk/web_process_renderer.h"
#include "framework/gtk/web_window.h"
#include "logger/dispatch.h"
#include "files/private_folder.h"

namespace velto::framework::gtk {
namespace {

// Templates and captures are screen-sized images at most.
constexpr std::size_t kMaxAssetBytes = 256 * 1024 * 1024;

// WebKit's default limit is the machine's memory (at most 3 GB), so a web process that has grown
// during runs keeps that memory for as long as it lives. With a limit near what the pages need, its
// memory pressure handler gives the memory back once the process grows past a part of it. The part
// it measures is the process's anonymous memory, about 22 MB for the idle pages; each start and stop
// of a run left some 250 KB more of it (outside the script heap, whose live size stays near 6 MB),
// which only the strict level's release gives back: measured with WebKitGTK 2.50 under Xvfb, the
// process kept 45-50 MB after a hundred runs with the strict level at 120 MB, 27 MB with it at 36 MB
// (given back 5-45 s after the runs). The levels stay above the idle pages' own memory, so an idle
// process is left alone (no more processor time at rest). The process is never killed for its size
// (the kill threshold stays unset).
WebKitMemoryPressureSettings* web_process_memory_pressure() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, 72);  // MB
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.4);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(settings, 5.0);  // seconds
  return settings;
}

}  // namespace

std::vector<std::string> listed_connect_sources(const AssetTable& assets) {
  const Asset* listed = assets.find(kConnectSourcesPath);
  if (listed == nullptr) return {};
  const auto value = nlohmann::json::parse(listed->bytes.begin(), listed->bytes.end(), nullptr, false);
  std::vector<std::string> sources;
  if (!value.is_array()) return sources;
  for (const auto& element : value) {
    if (element.is_string()) sources.push_back(element.get<std::string>());
  }
  return sources;
}

std::string content_security_policy(const std::vector<std::string>& connect_sources) {
  std::string own = std::string(kPageScheme) + ":";
  std::string connect = own;
  for (const auto& source : connect_sources) {
    // A source with a separator in it would open a second directive.
    if (source.empty() || source.find_first_of(";, \t\r\n'") != std::string::npos) continue;
    connect += " " + source;
  }
  // Styles allow inline elements: the widget library puts its styles in <style> elements at run time.
  return "default-src " + own + "; script-src " + own + "; style-src " + own + " 'unsafe-inline'; img-src " + own +
         " " + std::string(kAssetScheme) + ": data: blob:; font-src " + own + " data:; connect-src " + connect +
         "; frame-src " + own + "; object-src 'none'; base-uri 'none'; form-action 'none'";
}

bool is_own_document(std::string_view uri) {
  std::string prefix = std::string(kPageScheme) + "://localhost/";
  return uri.starts_with(prefix);
}

std::optional<std::filesystem::path> asset_file_in_scope(std::string_view decoded_path,
                                                         const std::vector<std::filesystem::path>& roots) {
  std::filesystem::path requested(decoded_path);
  if (!requested.is_absolute()) return std::nullopt;
  std::error_code error;
  auto file = std::filesystem::canonical(requested, error);
  if (error || !std::filesystem::is_regular_file(file, error)) return std::nullopt;
  for (const auto& root : roots) {
    auto real_root = std::filesystem::canonical(root, error);
    if (error) continue;
    auto relative = file.lexically_relative(real_root);
    if (!relative.empty() && *relative.begin() != ".." && relative.is_relative()) return file;
  }
  return std::nullopt;
}

struct WebHost::Impl {
  App* app = nullptr;
  HostOptions options;
  std::string csp;
  WebKitWebContext* context = nullptr;
  GdkPixbuf* icon = nullptr;
  std::mutex windows_mutex;
  std::vector<std::shared_ptr<WebWindow>> windows;
  GMainLoop* loop = nullptr;
  std::vector<guint> signal_sources;

  void finish_with(WebKitURISchemeRequest* request, const Asset& asset, bool with_policy) {
    GInputStream* stream = g_memory_input_stream_new_from_data(asset.bytes.data(),
                                                               static_cast<gssize>(asset.bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type_for(asset.path)).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Headers given here replace the response's own, the content type included.
    soup_message_headers_append(headers, "Content-Type", std::string(content_type_for(asset.path)).c_str());
    if (with_policy) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static void finish_status(WebKitURISchemeRequest* request, int status, const char* reason) {
    GInputStream* stream = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const Asset* asset = self->options.assets ? self->options.assets->resolve(path ? path : "") : nullptr;
    if (asset == nullptr) {
      finish_status(request, 404, "Not Found");
      return;
    }
    self->finish_with(request, *asset, true);
  }

  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* raw = webkit_uri_scheme_request_get_path(request);
    char* decoded = g_uri_unescape_string(raw ? raw : "", nullptr);
    std::string path = decoded ? decoded : "";
    g_free(decoded);
    auto file = asset_file_in_scope(path, self->options.asset_roots);
    if (!file) {
      std::string message = std::string(kAssetRefusedText) + path;
      logger::Field fields[] = {{"message", logger::Shown{message}}};
      logger::log(logger::Level::Warn, "velto_app::asset_protocol", fields);
      finish_status(request, 403, "Forbidden");
      return;
    }
    // The path is resolved already: a link put in its place since must not lead out of the folders.
    auto opened = files::open_regular_file(*file, kMaxAssetBytes, files::Links::refuse);
    if (!opened) {
      finish_status(request, 404, "Not Found");
      return;
    }
    const auto size = static_cast<gint64>(opened->size());
    GInputStream* stream = g_unix_input_stream_new(opened->release(), TRUE);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type_for(file->string())).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }
};

WebHost::WebHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebHost::~WebHost() {
  for (guint source : impl_->signal_sources) g_source_remove(source);
  if (impl_->icon) g_object_unref(impl_->icon);
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

std::expected<std::shared_ptr<WebHost>, std::string> WebHost::create(App& app, HostOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected("cannot open display: " + std::string(display ? display : "(DISPLAY is not set)"));
  }
  adopt_gtk_thread();
  prefer_shared_memory_renderer();
  std::error_code error;
  // Made for the user alone before the web view's processes write the pages' storage there.
  for (const auto& folder : {options.website_data_dir, options.website_data_dir / "data", options.website_data_dir / "cache"}) {
    if (auto made = files::make_private_folders(folder); !made) {
      error = made.error();
      break;
    }
  }
  if (error) {
    return std::unexpected("failed to create website data folder " + options.website_data_dir.string() + ": " +
                           error.message());
  }
  auto impl = std::make_unique<Impl>();
  impl->app = &app;
  impl->csp = content_security_policy(options.connect_sources);
  impl->options = std::move(options);
  std::string data = (impl->options.website_data_dir / "data").string();
  std::string cache = (impl->options.website_data_dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitMemoryPressureSettings* pressure = web_process_memory_pressure();
  impl->context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  std::vector<std::string> page_schemes{std::string(kPageScheme)};
  if (impl->options.test) {
    for (const auto& scheme : impl->options.test->foreign_schemes) page_schemes.push_back(scheme);
  }
  for (const auto& scheme : page_schemes) {
    webkit_web_context_register_uri_scheme(impl->context, scheme.c_str(), Impl::on_page_request, impl.get(), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  std::string asset_scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(impl->context, asset_scheme.c_str(), Impl::on_asset_request, impl.get(),
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme.c_str());

  if (impl->options.icon_png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, impl->options.icon_png->data(), impl->options.icon_png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      impl->icon = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
      gtk_window_set_default_icon(impl->icon);
    }
    g_object_unref(loader);
  }
  impl->loop = g_main_loop_new(nullptr, FALSE);
  GMainLoop* loop = impl->loop;
  app.set_exit_handler([loop](int) {
    run_on_gtk_thread([loop] { g_main_loop_quit(loop); });
  });
  auto host = std::shared_ptr<WebHost>(new WebHost(std::move(impl)));
  return host;
}

std::expected<std::shared_ptr<NativeWindow>, std::string> WebHost::create_window(const WindowOptions& options) {
  std::expected<std::shared_ptr<NativeWindow>, std::string> result = std::unexpected("the event loop has ended");
  call_on_gtk_thread([&] {
    {
      std::lock_guard lock(impl_->windows_mutex);
      if (std::ranges::any_of(impl_->windows, [&](const auto& w) { return w->label() == options.label; })) {
        result = std::unexpected("a window with label `" + options.label + "` already exists");
        return;
      }
    }
    WebKitWebView* related = nullptr;
    {
      std::lock_guard lock(impl_->windows_mutex);
      for (const auto& w : impl_->windows) {
        if ((related = w->web_view()) != nullptr) break;
      }
    }
    PageBridgeSettings bridge{impl_->app, &impl_->options.info};
    auto forget = [this](const std::string& label) {
      std::lock_guard lock(impl_->windows_mutex);
      std::erase_if(impl_->windows, [&](const auto& w) { return w->label() == label; });
    };
    const auto& test = impl_->options.test;
    auto window = test ? WebWindow::create_for_test(impl_->context, related, options, bridge, forget, *test)
                       : WebWindow::create(impl_->context, related, options, bridge, forget);
    if (!window) {
      result = std::unexpected(window.error());
      return;
    }
    std::lock_guard lock(impl_->windows_mutex);
    impl_->windows.push_back(*window);
    result = std::static_pointer_cast<NativeWindow>(*window);
  });
  return result;
}

std::shared_ptr<Window> WebHost::find(std::string_view label) { return native(label); }

std::shared_ptr<NativeWindow> WebHost::native(std::string_view label) {
  std::lock_guard lock(impl_->windows_mutex);
  auto it = std::ranges::find_if(impl_->windows, [&](const auto& w) { return w->label() == label; });
  return it == impl_->windows.end() ? nullptr : *it;
}

std::vector<std::shared_ptr<Window>> WebHost::list() {
  std::lock_guard lock(impl_->windows_mutex);
  return {impl_->windows.begin(), impl_->windows.end()};
}

bool WebHost::screen_is_composited() const {
  bool composited = false;
  call_on_gtk_thread([&] { composited = gdk_screen_is_composited(gdk_screen_get_default()); });
  return composited;
}

std::optional<double> WebHost::text_dpi() const {
  double dpi = -1;
  // WebKit zooms its pages by the screen's resolution, which GDK makes of the Xft DPI setting times
  // GDK_DPI_SCALE; the setting alone misses the second factor. -1 when the desktop sets none.
  call_on_gtk_thread([&] { dpi = gdk_screen_get_resolution(gdk_screen_get_default()); });
  if (!(dpi > 0)) return std::nullopt;
  return dpi;
}

int WebHost::run() {
  // A terminating signal (the session ending, kill, Ctrl+C in a terminal) ends the loop as the
  // tray's Exit does, so that teardown ends the runs: killed between a click's press and its
  // release, the program would leave the button held down for the whole desktop. The handlers stay
  // until the host goes, so that a second signal during teardown does not cut it short.
  if (impl_->signal_sources.empty()) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      impl_->signal_sources.push_back(g_unix_signal_add(signal, [](gpointer app) {
        static_cast<App*>(app)->exit(0);
        return gboolean{G_SOURCE_CONTINUE};
      }, impl_->app));
    }
  }
  if (!impl_->app->exit_code()) g_main_loop_run(impl_->loop);
  {
    std::vector<std::shared_ptr<WebWindow>> windows;
    {
      std::lock_guard lock(impl_->windows_mutex);
      windows = impl_->windows;
    }
    for (auto& window : windows) window->destroy_now();
  }
  detail::close_gtk_loop();
  return impl_->app->exit_code().value_or(0);
}

}  // namespace velto::framework::gtk
