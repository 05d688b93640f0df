#include "framework/gtk/web_window.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "framework/gtk/first_show.h"
#include "framework/gtk/fresh_backing_store.h"
#include "framework/gtk/gtk_thread.h"
#include "framework/gtk/web_window_click_through.h"
#include "framework/gtk/web_window_widgets.h"

namespace velto::framework::gtk {
namespace {

// How long a first show waits for the page's first load (first_show.h): far beyond the 150-300 ms
// it takes on an idle machine; past it the window is shown anyway.
constexpr std::chrono::milliseconds kFirstLoadBound{1500};

std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(uri.substr(0, colon));
}

Monitor monitor_of(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{model ? model : "", area.x * scale, area.y * scale, area.width * scale, area.height * scale,
                 static_cast<double>(scale)};
}

// A window that GTK makes non-resizable takes its child's natural size, and a web view's natural
// height stays at the height it last laid out: such a window grows with its page but never shrinks
// back. So a window the user may not resize stays resizable for GTK, and its size is pinned by
// geometry hints (min = max, which the window manager reads from WM_NORMAL_HINTS) to each size the
// program asks for.
void pin_size(WebWindow::Widgets& w, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// A window the user put near the bottom of the screen that grows (a dialog below the strip) would
// reach past the screen's edge, where the window manager pushes it up and leaves it there. It moves
// up itself instead, only as far as it must, and goes back where the user put it, to the pixel, once
// it is as small as it was there again.
void lift_to_fit(WebWindow::Widgets& w, int height) {
  GdkWindow* gdk = w.gdk();
  if (gdk == nullptr || !gtk_widget_get_visible(w.window)) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(w.window), gdk);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  GdkPoint home{};
  if (w.home) {
    home = *w.home;
  } else {
    int width = 0;
    gtk_window_get_position(GTK_WINDOW(w.window), &home.x, &home.y);
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &w.home_height);
  }
  const int bottom = area.y + area.height;
  if (height <= w.home_height || home.y + height <= bottom) {
    if (w.home) gtk_window_move(GTK_WINDOW(w.window), home.x, home.y);
    w.home.reset();
    return;
  }
  w.home = home;
  gtk_window_move(GTK_WINDOW(w.window), home.x, std::max(area.y, bottom - height));
}

}  // namespace

WebWindow::WebWindow(std::string label, PageBridgeSettings bridge) : label_(std::move(label)), bridge_(bridge) {}

WebWindow::~WebWindow() = default;

namespace {

gboolean paint_transparent(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return FALSE;
}

gboolean refuse_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// A view related to one whose first page is still loading sometimes never loads its own (seen
// with WebKitGTK 2.50 under load: the related page may still be moving to its final process). Such
// a view loads once the related one has finished, or is gone.
struct PendingLoad {
  GWeakRef view;
  std::string url;
  bool done = false;

  void run() {
    if (done) return;
    done = true;
    if (auto* target = static_cast<WebKitWebView*>(g_weak_ref_get(&view))) {
      load_page(target, url.c_str());
      g_object_unref(target);
    }
  }
};

void load_after(WebKitWebView* related, WebKitWebView* view, const std::string& url) {
  if (related == nullptr || (!webkit_web_view_is_loading(related) && webkit_web_view_get_uri(related) != nullptr)) {
    load_page(view, url.c_str());
    return;
  }
  auto* pending = new PendingLoad{{}, url};
  g_weak_ref_init(&pending->view, view);
  g_signal_connect_data(
      related, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_FINISHED) static_cast<PendingLoad*>(data)->run();
      }),
      pending,
      [](gpointer data, GClosure*) {
        auto* pending = static_cast<PendingLoad*>(data);
        pending->run();
        g_weak_ref_clear(&pending->view);
        delete pending;
      },
      G_CONNECT_DEFAULT);
}

// The steps of WebWindow::create, in the order it takes them (WebWindow::assemble). Those that hook
// signals call into the window and are members of WebWindow::Signals; the others need nothing of the
// window's insides.

// The URL a window loads: a path of our scheme, or a full URL only of a test's foreign schemes.
std::expected<std::string, std::string> page_url(const std::string& page,
                                                 const std::vector<std::string>& foreign_schemes) {
  if (page.find("://") != std::string::npos) {
    if (std::ranges::find(foreign_schemes, scheme_of(page)) == foreign_schemes.end()) {
      return std::unexpected("a window page must be one of the application's pages, not " + page);
    }
    return page;
  }
  std::string_view path = page;
  while (path.starts_with('/')) path.remove_prefix(1);
  return std::string(kPageScheme) + "://localhost/" + std::string(path);
}

// The window's state before it has widgets: where its pages may navigate, who hears of its end.
std::unique_ptr<WebWindow::Widgets> new_widgets(const WindowOptions& options,
                                                const std::vector<std::string>& foreign_schemes,
                                                std::function<void(const std::string&)> on_destroyed) {
  auto widgets = std::make_unique<WebWindow::Widgets>();
  widgets->navigable_schemes = foreign_schemes;
  widgets->navigable_schemes.push_back(std::string(kPageScheme));
  widgets->on_destroyed = std::move(on_destroyed);
  widgets->always_on_top = options.always_on_top;
  return widgets;
}

// The bridge script at the start of each document of ours, then a test's script, if any, at its end.
void add_page_scripts(WebKitUserContentManager* content, const std::string& label, const std::string& test_script) {
  std::string own_pattern = std::string(kPageScheme) + "://*/*";
  const char* allow[] = {own_pattern.c_str(), nullptr};
  std::string script_text = bridge_script(label);
  WebKitUserScript* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (!test_script.empty()) {
    WebKitUserScript* test = webkit_user_script_new(test_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
    webkit_user_content_manager_add_script(content, test);
    webkit_user_script_unref(test);
  }
}

// Takes over `content`, the window's own.
WebKitWebView* make_web_view(WebKitWebContext* context, WebKitWebView* related, WebKitUserContentManager* content) {
  // Views related to one another share one web process (WebKit otherwise starts one per view, some
  // 100 MB each); the content manager stays the window's own, as it carries the window's label.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "related-view", related,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  return view;
}

void apply_view_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (const char* console = std::getenv("VELTO_PAGE_CONSOLE"); console && std::string_view(console) == "1") {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
}

GtkWidget* make_gtk_window(const WindowOptions& options) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  return window;
}

void make_transparent(GtkWidget* window, WebKitWebView* view) {
  // The visual must be chosen before the window is realised; it is ARGB whether or not a
  // compositor runs, and only a compositor makes the transparent pixels show what lies beneath.
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
    gtk_widget_set_visual(window, visual);
  }
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(paint_transparent), nullptr);
  keep_backing_store_fresh(window, view);
}

// Frame, size, stacking, focus and task-bar hints, for the window manager to read at the first map.
void set_window_hints(WebWindow::Widgets& w, const WindowOptions& options) {
  GtkWindow* window = GTK_WINDOW(w.window);
  gtk_window_set_decorated(window, options.decorations);
  gtk_window_set_default_size(window, options.width, options.height);
  w.size_pinned = !options.resizable;
  if (w.size_pinned) pin_size(w, options.width, options.height);
  gtk_window_set_keep_above(window, options.always_on_top);
  gtk_window_set_accept_focus(window, options.focusable);
  gtk_window_set_focus_on_map(window, options.focusable);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
}

void put_view_in_window(GtkWidget* window, WebKitWebView* view) {
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
}

// Realises the window; its X window id, or 0 when it is not on X.
std::uint64_t realize(GtkWidget* window) {
  gtk_widget_realize(window);
  if (GdkWindow* gdk = gtk_widget_get_window(window); gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
    return gdk_x11_window_get_xid(gdk);
  }
  return 0;
}

}  // namespace

// The GTK signal handlers that call into the window; members, for the window's private parts.
struct WebWindow::Signals {
  // Page calls through the message handler, answered by receive.
  static void hook_page_messages(WebKitUserContentManager* content, WebWindow* self) {
    std::string handler_signal = "script-message-with-reply-received::" + std::string(kMessageHandlerName);
    g_signal_connect(content, handler_signal.c_str(), G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                                                     WebKitScriptMessageReply* reply, gpointer data) {
                       static_cast<WebWindow*>(data)->receive(value, reply);
                       return TRUE;
                     }),
                     self);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(kMessageHandlerName).c_str(), nullptr);
  }

  // Navigation policy, permissions, and each load of the view.
  static void hook_view(WebKitWebView* view, WebWindow* self) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                                           WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                       return static_cast<WebWindow*>(data)->decide(decision, type);
                     }),
                     self);
    g_signal_connect(view, "permission-request", G_CALLBACK(refuse_permission), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                       // A new document listens to nothing until its bridge says so, and the parts of
                       // a message the old one was sending will not come.
                       if (event == WEBKIT_LOAD_COMMITTED) {
                         static_cast<WebWindow*>(data)->forget_listened_events();
                         static_cast<WebWindow*>(data)->parts_.abandon();
                         static_cast<WebWindow*>(data)->forget_live_mark();
                       }
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       const char* uri = webkit_web_view_get_uri(view);
                       if (uri != nullptr && is_own_document(uri)) {
                         static_cast<WebWindow*>(data)->notify(WindowEventKind::PageLoaded);
                       }
                     }),
                     self);
  }

  // Close, size, place, scale, map and end of the top-level window.
  static void hook_window(GtkWidget* window, WebWindow* self) {
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       return static_cast<WebWindow*>(data)->notify(WindowEventKind::CloseRequested) ? FALSE : TRUE;
                     }),
                     self);
    // GTK allocates again on many occasions; only a change of size counts as a resize.
    g_signal_connect(window, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* area, gpointer data) {
                       auto* self = static_cast<WebWindow*>(data);
                       if (!self->widgets_) return;
                       auto& last = self->widgets_->allocated;
                       if (last.width == area->width && last.height == area->height) return;
                       bool first = last.width == 0 && last.height == 0;
                       last.width = area->width;
                       last.height = area->height;
                       self->tell_page_size(area->width, area->height);
                       if (!first) self->notify(WindowEventKind::Resized);
                     }),
                     self);
    // A page that draws at screen points (the overlay's ripples) must follow its window's place:
    // each configure that moves the client area is told to the page, whoever moved the window.
    g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       static_cast<WebWindow*>(data)->tell_page_origin();
                       return FALSE;
                     }),
                     self);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                       static_cast<WebWindow*>(data)->notify(WindowEventKind::ScaleFactorChanged);
                     }),
                     self);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* self = static_cast<WebWindow*>(data);
                       // An input shape given before the window was mapped does not survive the
                       // window manager taking the window over (seen with openbox): give it again,
                       // and let it reach the window manager's frame before anyone clicks there.
                       if (self->widgets_ && self->widgets_->ignore_cursor) {
                         apply_input_shape(*self->widgets_);
                         sync_with_server(*self->widgets_);
                         wait_for_frame_input(*self->widgets_, false);
                       }
                       self->notify(WindowEventKind::Mapped);
                       return FALSE;
                     }),
                     self);
    // Followed from the calls that show and hide it rather than from the server's notices, which
    // come later: a ripple asked for right after the overlay is shown must not be lost.
    g_signal_connect(window, "show", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       static_cast<WebWindow*>(data)->shown_.store(true);
                     }),
                     self);
    g_signal_connect(window, "hide", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       static_cast<WebWindow*>(data)->shown_.store(false);
                     }),
                     self);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       static_cast<WebWindow*>(data)->destroyed();
                     }),
                     self);
  }
};

std::expected<std::shared_ptr<WebWindow>, std::string> WebWindow::create(
    WebKitWebContext* context, WebKitWebView* related, const WindowOptions& options, PageBridgeSettings bridge,
    std::function<void(const std::string&)> on_destroyed) {
  return assemble(context, related, options, bridge, std::move(on_destroyed), WebWindowTestOptions{});
}

std::expected<std::shared_ptr<WebWindow>, std::string> WebWindow::create_for_test(
    WebKitWebContext* context, WebKitWebView* related, const WindowOptions& options, PageBridgeSettings bridge,
    std::function<void(const std::string&)> on_destroyed, const WebWindowTestOptions& test) {
  return assemble(context, related, options, bridge, std::move(on_destroyed), test);
}

std::expected<std::shared_ptr<WebWindow>, std::string> WebWindow::assemble(
    WebKitWebContext* context, WebKitWebView* related, const WindowOptions& options, PageBridgeSettings bridge,
    std::function<void(const std::string&)> on_destroyed, const WebWindowTestOptions& test) {
  auto url = page_url(options.url, test.foreign_schemes);
  if (!url) return std::unexpected(url.error());

  auto self = std::shared_ptr<WebWindow>(new WebWindow(options.label, bridge));
  self->on_screen_events_.insert(options.on_screen_events.begin(), options.on_screen_events.end());
  self->ripple_event_ = options.ripple_event;
  WebWindow* raw = self.get();
  auto widgets = new_widgets(options, test.foreign_schemes, std::move(on_destroyed));

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  Signals::hook_page_messages(content, raw);
  add_page_scripts(content, options.label, test.page_script);
  WebKitWebView* view = make_web_view(context, related, content);
  apply_view_settings(view);
  widgets->view = view;
  follow_first_load(view);

  GtkWidget* window = make_gtk_window(options);
  widgets->window = window;
  if (options.transparent) make_transparent(window, view);
  set_window_hints(*widgets, options);
  put_view_in_window(window, view);
  if (!options.ripple_event.empty()) widgets->ripples = std::make_unique<RipplePainter>(window, self->ripples_playing_);

  Signals::hook_view(view, raw);
  Signals::hook_window(window, raw);
  if (std::uint64_t xid = realize(window)) self->native_handle_.store(xid);
  self->widgets_ = std::move(widgets);
  load_after(related, view, *url);
  if (options.visible) gtk_widget_show(window);
  return self;
}

int WebWindow::decide(WebKitPolicyDecision* decision, int type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && widgets_ &&
                 (std::ranges::find(widgets_->navigable_schemes, scheme_of(target)) != widgets_->navigable_schemes.end() ||
                  target == "about:blank");
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    log_window_warning("refused navigation of window " + label_ + " to " + target);
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void WebWindow::destroyed() {
  auto keep = shared_from_this();
  native_handle_.store(0);
  auto widgets = std::move(widgets_);
  parts_.abandon();  // the reader of a message in parts waits for no more
  notify(WindowEventKind::Destroyed);
  if (widgets && widgets->on_destroyed) widgets->on_destroyed(label_);
}

WebKitWebView* WebWindow::web_view() const { return widgets_ ? widgets_->view : nullptr; }

void WebWindow::destroy_now() {
  if (widgets_) gtk_widget_destroy(widgets_->window);
}

WindowResult WebWindow::on_widgets(std::function<WindowResult(Widgets&)> op) {
  WindowResult result = std::unexpected(std::string(kGoneText));
  call_on_gtk_thread([&] {
    if (widgets_) result = op(*widgets_);
  });
  return result;
}

template <class T>
std::expected<T, std::string> WebWindow::query(std::function<std::expected<T, std::string>(Widgets&)> op) {
  std::expected<T, std::string> result = std::unexpected(std::string(kGoneText));
  call_on_gtk_thread([&] {
    if (widgets_) result = op(*widgets_);
  });
  return result;
}

WindowResult WebWindow::show() {
  return on_widgets([](Widgets& w) -> WindowResult {
    serve_until_first_load_ends(w.view, kFirstLoadBound);
    if (w.hidden_at && !gtk_widget_get_visible(w.window)) {
      gtk_window_move(GTK_WINDOW(w.window), w.hidden_at->x, w.hidden_at->y);
    }
    w.hidden_at.reset();
    gtk_widget_show(w.window);

    // Without a window manager nothing keeps a window above others that are raised later.
    if (w.always_on_top && w.gdk()) gdk_window_raise(w.gdk());
    return {};
  });
}

WindowResult WebWindow::hide() {
  return on_widgets([](Widgets& w) -> WindowResult {
    if (gtk_widget_get_visible(w.window)) {
      GdkPoint at{};
      gtk_window_get_position(GTK_WINDOW(w.window), &at.x, &at.y);
      w.hidden_at = at;
    }
    gtk_widget_hide(w.window);
    sync_with_server(w);
    wait_for_frame_input(w, false);
    return {};
  });
}

namespace {

// Whether the keyboard focus has reached `w`'s window for good. With a window manager, the manager
// gives the focus to the top-level window and asks it to take it (WM_TAKE_FOCUS); GTK answers by
// moving the focus to the window's own focus child, with the time of the manager's request, when
// its loop next reads the message. Until that answer, a focus given to another window would be
// taken back by it. Without a manager GTK gives the top-level window the focus itself.
bool holds_focus(WebWindow::Widgets& w) {
  GdkWindow* gdk = w.gdk();
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return true;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  const ::Window top = GDK_WINDOW_XID(gdk);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  const bool managed = gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(gdk),
                                                           gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
  if (focus == top) return !managed;
  if (focus == None || focus == PointerRoot) return false;
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
  const Status asked = XQueryTree(display, focus, &root, &parent, &children, &count);
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk));
  if (children != nullptr) XFree(children);
  return asked != 0 && parent == top;
}

}  // namespace

WindowResult WebWindow::set_focus() {
  WindowResult requested = on_widgets([](Widgets& w) -> WindowResult {
    if (!gtk_widget_get_visible(w.window)) return std::unexpected(std::string("window is not shown"));
    // The server's time now, not the time the user last touched the window (what GTK takes for
    // "now" here), which a window manager that keeps windows from stealing the focus may refuse.
    const guint32 now = w.gdk() ? gdk_x11_get_server_time(w.gdk()) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(w.window), now);
    if (w.gdk()) gdk_window_focus(w.gdk(), now);
    sync_with_server(w);
    return {};
  });
  // A caller that gives another window the focus next would otherwise lose it again to this one:
  // waits, within a bound, until the GTK thread has taken the focus (it cannot wait for itself).
  if (!requested || on_gtk_thread()) return requested;
  constexpr auto kBound = std::chrono::milliseconds(250);
  constexpr auto kPoll = std::chrono::milliseconds(2);
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (true) {
    bool held = true;
    call_on_gtk_thread([&] {
      if (widgets_) held = holds_focus(*widgets_);
    });
    if (held || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPoll);
  }
  return requested;
}

WindowResult WebWindow::minimize() {
  return on_widgets([](Widgets& w) -> WindowResult {
    gtk_window_iconify(GTK_WINDOW(w.window));
    return {};
  });
}

WindowResult WebWindow::unminimize() {
  return on_widgets([](Widgets& w) -> WindowResult {
    gtk_window_deiconify(GTK_WINDOW(w.window));
    return {};
  });
}

WindowResult WebWindow::close() {
  return on_widgets([](Widgets& w) -> WindowResult {
    gtk_window_close(GTK_WINDOW(w.window));
    return {};
  });
}

WindowResult WebWindow::set_skip_taskbar(bool skip) {
  return on_widgets([skip](Widgets& w) -> WindowResult {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w.window), skip);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(w.window), skip);
    return {};
  });
}

WindowResult WebWindow::set_always_on_top(bool on_top) {
  return on_widgets([on_top](Widgets& w) -> WindowResult {
    w.always_on_top = on_top;
    gtk_window_set_keep_above(GTK_WINDOW(w.window), on_top);
    return {};
  });
}

WindowResult WebWindow::set_focusable(bool focusable) {
  return on_widgets([focusable](Widgets& w) -> WindowResult {
    gtk_window_set_accept_focus(GTK_WINDOW(w.window), focusable);
    gtk_window_set_focus_on_map(GTK_WINDOW(w.window), focusable);
    return {};
  });
}

WindowResult WebWindow::set_decorations(bool decorated) {
  return on_widgets([decorated](Widgets& w) -> WindowResult {
    gtk_window_set_decorated(GTK_WINDOW(w.window), decorated);
    return {};
  });
}

// X11 window managers draw no shadow of their own around undecorated windows: nothing to change.
WindowResult WebWindow::set_shadow(bool) {
  return on_widgets([](Widgets&) -> WindowResult { return {}; });
}

// An undecorated window offers no maximise button; the window manager's own maximise stays.
WindowResult WebWindow::set_maximizable(bool) {
  return on_widgets([](Widgets&) -> WindowResult { return {}; });
}

WindowResult WebWindow::set_fullscreen(bool fullscreen) {
  return on_widgets([fullscreen](Widgets& w) -> WindowResult {
    if (fullscreen) gtk_window_fullscreen(GTK_WINDOW(w.window));
    else gtk_window_unfullscreen(GTK_WINDOW(w.window));
    return {};
  });
}

WindowResult WebWindow::set_title(std::string_view title) {
  return on_widgets([title = std::string(title)](Widgets& w) -> WindowResult {
    gtk_window_set_title(GTK_WINDOW(w.window), title.c_str());
    return {};
  });
}

WindowResult WebWindow::set_position(Position position) {
  return on_widgets([position](Widgets& w) -> WindowResult {
    int scale = w.scale();
    w.hidden_at.reset();
    w.home.reset();
    gtk_window_move(GTK_WINDOW(w.window), position.x / scale, position.y / scale);
    return {};
  });
}

WindowResult WebWindow::set_size(Size size) {
  return on_widgets([size](Widgets& w) -> WindowResult {
    if (size.width <= 0 || size.height <= 0) return std::unexpected(std::string("window size must be positive"));
    int width = std::max(1, size.width / w.scale());
    int height = std::max(1, size.height / w.scale());
    if (w.size_pinned) pin_size(w, width, height);
    lift_to_fit(w, height);
    gtk_window_resize(GTK_WINDOW(w.window), width, height);
    return {};
  });
}

std::expected<Position, std::string> WebWindow::inner_position() {
  return query<Position>([](Widgets& w) -> std::expected<Position, std::string> {
    if (!w.gdk()) return std::unexpected(std::string("window is not realised"));
    int x = 0, y = 0;
    gdk_window_get_origin(w.gdk(), &x, &y);
    return Position{x * w.scale(), y * w.scale()};
  });
}

std::expected<Size, std::string> WebWindow::inner_size() {
  return query<Size>([](Widgets& w) -> std::expected<Size, std::string> {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    return Size{width * w.scale(), height * w.scale()};
  });
}

std::expected<Size, std::string> WebWindow::outer_size() {
  return query<Size>([](Widgets& w) -> std::expected<Size, std::string> {
    if (!w.gdk() || !gtk_widget_get_visible(w.window)) {
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
      return Size{width * w.scale(), height * w.scale()};
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(w.gdk(), &frame);
    // Right after show the X window may not have its size yet (a busy machine shows it): the frame
    // is never smaller than the size GTK gives the window, so that size stands in until then.
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    return Size{std::max(frame.width, width) * w.scale(), std::max(frame.height, height) * w.scale()};
  });
}

std::expected<double, std::string> WebWindow::scale_factor() {
  return query<double>([](Widgets& w) -> std::expected<double, std::string> { return static_cast<double>(w.scale()); });
}

std::expected<std::optional<Monitor>, std::string> WebWindow::current_monitor() {
  return query<std::optional<Monitor>>([](Widgets& w) -> std::expected<std::optional<Monitor>, std::string> {
    if (!w.gdk()) return std::unexpected(std::string("window is not realised"));
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(w.window), w.gdk());
    if (monitor == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_of(monitor));
  });
}

std::expected<std::optional<Monitor>, std::string> WebWindow::primary_monitor() {
  return query<std::optional<Monitor>>([](Widgets& w) -> std::expected<std::optional<Monitor>, std::string> {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // X servers without a RandR primary output mark none; the first monitor is then the primary.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_of(monitor));
  });
}

WindowResult WebWindow::set_zoom(double zoom) {
  return on_widgets([zoom](Widgets& w) -> WindowResult {
    if (!std::isfinite(zoom) || zoom <= 0) return std::unexpected(std::string("zoom must be a positive number"));
    webkit_web_view_set_zoom_level(w.view, zoom);
    return {};
  });
}

WindowResult WebWindow::start_dragging() {
  return on_widgets([](Widgets& w) -> WindowResult {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return std::unexpected(std::string("no pointer device"));
    // Where the user drops the window is its place from now on.
    w.home.reset();
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, gtk_get_current_event_time());
    return {};
  });
}

WindowResult WebWindow::toggle_maximize() {
  return on_widgets([](Widgets& w) -> WindowResult {
    if (gtk_window_is_maximized(GTK_WINDOW(w.window))) gtk_window_unmaximize(GTK_WINDOW(w.window));
    else gtk_window_maximize(GTK_WINDOW(w.window));
    return {};
  });
}

bool WebWindow::is_visible() {
  bool visible = false;
  // An iconified window is still shown for GTK, but not on the screen: the show/hide hotkey, which
  // asks this, must bring it back rather than hide it.
  call_on_gtk_thread([&] {
    visible = widgets_ && gtk_widget_get_visible(widgets_->window) &&
              !(widgets_->gdk() && (gdk_window_get_state(widgets_->gdk()) & GDK_WINDOW_STATE_ICONIFIED));
  });
  return visible;
}

}  // namespace velto::framework::gtk
