#include "framework/gtk/first_show.h"

#include <webkit2/webkit2.h>

namespace velto::framework::gtk {
namespace {

// When a view becomes visible, WebKit's UI side waits, blocking the GTK thread for up to 500 ms,
// for the web process to confirm the change. A web process that is still setting up its first page
// asks the UI side, on that same thread, for its connection to the network process (at its first
// subresource) before it answers: both then wait until the 500 ms run out. Measured with WebKitGTK
// 2.50 under Xvfb: about one start in two lost 500-570 ms this way, all three processes idle. Once
// the first page has loaded, the web process is past that request and a show costs nothing. Delete
// when WebKit serves such requests while it waits, or stops waiting on a process that is not ready.
constexpr const char* kRequestedKey = "velto-first-load-requested";
constexpr const char* kEndedKey = "velto-first-load-ended";

bool has(WebKitWebView* view, const char* key) { return g_object_get_data(G_OBJECT(view), key) != nullptr; }

void mark(WebKitWebView* view, const char* key) { g_object_set_data(G_OBJECT(view), key, GINT_TO_POINTER(1)); }

}  // namespace

void follow_first_load(WebKitWebView* view) {
  // A failed load ends with WEBKIT_LOAD_FINISHED too.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) mark(v, kEndedKey);
                   }),
                   nullptr);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) { mark(v, kEndedKey); }),
                   nullptr);
}

void load_page(WebKitWebView* view, const char* uri) {
  mark(view, kRequestedKey);
  webkit_web_view_load_uri(view, uri);
}

void serve_until_first_load_ends(WebKitWebView* view, std::chrono::milliseconds bound) {
  // A related view whose page waits for its neighbour's has no load under way to wait for.
  if (!has(view, kRequestedKey) || has(view, kEndedKey) || !g_main_context_acquire(nullptr)) return;
  bool out_of_time = false;
  guint timer = g_timeout_add(static_cast<guint>(bound.count()), +[](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &out_of_time);
  g_object_ref(view);
  while (!has(view, kEndedKey) && !out_of_time) g_main_context_iteration(nullptr, TRUE);
  g_object_unref(view);
  if (!out_of_time) g_source_remove(timer);
  g_main_context_release(nullptr);
}

}  // namespace velto::framework::gtk
