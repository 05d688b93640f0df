// A WebKitGTK quirk at start-up: showing a web view while its web process is still setting up its
// first page can stall the GTK thread for half a second (the reason is in first_show.cc). Each view
// loads its page through load_page; before a view is shown, the GTK thread serves the web process
// until that first page has loaded.
#pragma once

#include <chrono>

typedef struct _WebKitWebView WebKitWebView;

namespace velto::framework::gtk {

// Starts following the view's first load. Call once, right after the view is created.
void follow_first_load(WebKitWebView* view);

// Loads `uri` into the view, noting that its page was requested.
void load_page(WebKitWebView* view, const char* uri);

// On the GTK thread: when the view's page was requested and its first load has not ended yet
// (loaded or failed) and its web process lives, runs the GTK loop until it has, at most `bound`.
// Returns at once otherwise, and on a thread that cannot run the GTK loop.
void serve_until_first_load_ends(WebKitWebView* view, std::chrono::milliseconds bound);

}  // namespace velto::framework::gtk
