// The GTK adapter of the framework: windows are GtkWindow + WebKitWebView (WebKitGTK 4.1), all in one
// web context whose website data (the pages' local storage) lives in a folder of the application,
// and, as each new view is related to a living one, all in one web process.
// Pages come from the embedded asset table through our own URI scheme; page calls arrive through a
// script message handler with reply and go to App::invoke (framework commands to page_commands.h);
// events reach the pages as evaluated JavaScript. Only our own scheme's documents in our windows may
// call commands; navigation anywhere else is refused. Callers never see a GTK header.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/asset_table.h"
#include "framework/native_window.h"
#include "framework/page_commands.h"
#include "framework/window.h"

namespace velto::framework {
class App;
}

namespace velto::framework::gtk {

// The scheme our pages are served from: documents are "velto://localhost/<path>".
inline constexpr std::string_view kPageScheme = "velto";
// The scheme through which pages show image files of the allowed folders:
// "asset://localhost/<percent-encoded absolute path>".
inline constexpr std::string_view kAssetScheme = "asset";
// Logged (with the path appended) when the asset protocol refuses a file.
inline constexpr std::string_view kAssetRefusedText = "asset protocol not configured to allow the path: ";

// What tests change in the host's windows and pages.
struct WebWindowTestOptions {
  // For whole-program tests: a script run in every page of ours after its bridge, which drives the
  // page through the same bridge as the page's own code.
  std::string page_script;
  // Further URI schemes whose documents may load (never call commands), served from the host's
  // assets like our own.
  std::vector<std::string> foreign_schemes;
};

struct HostOptions {
  std::shared_ptr<const AssetTable> assets;
  AppInfo info;
  // Website data (local storage, caches) of every window; created when missing.
  std::filesystem::path website_data_dir;
  // The folders whose files (after resolving symbolic links) the asset protocol serves.
  std::vector<std::filesystem::path> asset_roots;
  // Further sources the pages may connect to (added to the content security policy's connect-src).
  std::vector<std::string> connect_sources;
  // PNG bytes of the default window icon, when there is one.
  std::optional<std::vector<unsigned char>> icon_png;
  // Only for tests; production leaves it unset.
  std::optional<WebWindowTestOptions> test;
};

struct WindowOptions {
  std::string label;
  // Page path with an optional fragment ("new.html", "index.html#/fx"), or a full URL of a
  // foreign test scheme.
  std::string url;
  std::string title;
  std::int32_t width = 800;  // logical pixels
  std::int32_t height = 600;
  bool resizable = true;
  bool visible = true;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool focusable = true;
  bool skip_taskbar = false;
  // Events the page is not handed while its window is hidden: what they ask it to draw could not be
  // seen, and each hand-over wakes the web process.
  std::vector<std::string> on_screen_events;
  // The event, if any, whose {"x", "y"} payload (a screen point, physical pixels) the window answers
  // by drawing a click ripple itself instead of handing it to its page (ripple_painter.h says why).
  std::string ripple_event;
};

class WebHost : public WindowHost {
 public:
  // Initialises GTK on the calling thread, which becomes the GTK thread, and creates the web
  // context. Errors: no display ("cannot open display: ..."), a website data folder that cannot be
  // created.
  static std::expected<std::shared_ptr<WebHost>, std::string> create(App& app, HostOptions options);
  ~WebHost() override;

  // Creates a window and starts loading its page. GTK thread or any other (waits for the GTK
  // thread). Error when the label is taken.
  std::expected<std::shared_ptr<NativeWindow>, std::string> create_window(const WindowOptions& options);

  std::shared_ptr<Window> find(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> list() override;
  std::shared_ptr<NativeWindow> native(std::string_view label);

  // True when a compositing manager runs, so transparent windows show what lies beneath.
  bool screen_is_composited() const;

  // The desktop's text resolution as the pages' text is scaled by it: the Xft DPI setting times
  // GDK_DPI_SCALE, when the desktop sets one.
  std::optional<double> text_dpi() const;

  // Runs the event loop until the App is asked to exit; answers the exit code.
  int run();

  struct Impl;

 private:
  explicit WebHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True when `uri` is a document of our page scheme, the only documents that may call commands.
bool is_own_document(std::string_view uri);

// The request path under which the page build lists the origins its pages fetch from.
inline constexpr std::string_view kConnectSourcesPath = "/connect-sources.json";
// The origins that the asset table lists at kConnectSourcesPath (a JSON array of texts); none when
// the table has no such list or it is no array. Elements that are not texts are passed over.
std::vector<std::string> listed_connect_sources(const AssetTable& assets);

// The content security policy of our pages: scripts, styles and frames only from our scheme,
// images also from the asset protocol and data URLs, connections to our scheme and `connect_sources`.
std::string content_security_policy(const std::vector<std::string>& connect_sources);

// The percent-decoded absolute path of an asset-protocol request path, and whether the file it
// names (symbolic links resolved) lies inside one of `roots`. nullopt when it does not, or when it
// does not exist.
std::optional<std::filesystem::path> asset_file_in_scope(std::string_view decoded_path,
                                                         const std::vector<std::filesystem::path>& roots);

}  // namespace velto::framework::gtk
