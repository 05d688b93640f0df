// A WebKitGTK quirk of transparent pages under a compositor: what a page no longer shows can stay on
// the screen (the reason, and when to delete this, are in fresh_backing_store.cc). The window layer
// mends it here for every transparent window: once the page has settled, its view is quietly redrawn
// afresh. GTK thread only.
#pragma once

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace velto::framework::gtk {

// The page's background: fully transparent where a compositor runs, opaque black where none does
// (transparent pixels show black there anyway, and an opaque page repaints cleanly).
void paint_page_background(WebKitWebView* view);

// From now on, for as long as `view` lives: its background follows the compositor as it starts and
// stops, and, under a compositor, each time its page has settled after drawing (no new drawing for
// 150 ms but in small spots, at most 64 px wide and high) the view is redrawn afresh without a
// flicker (redraw_backing_store_afresh), unless what it shows is still the frame of its last fresh
// redraw. A page that keeps drawing only in such spots (a pulsing mark) is redrawn afresh again
// every 2 s meanwhile. `window` is the transparent top-level window that holds `view` as its only
// child; call once, after the window's own "draw" handler is in place.
void keep_backing_store_fresh(GtkWidget* window, WebKitWebView* view);

// Redraws `view` afresh once its page has settled (no new drawing for 150 ms from now), even if what
// it shows then is the frame of its last fresh redraw; asked for while a redraw is under way, once
// more after it. While the last frame stays on the screen, the view is made 1 px shorter and then
// given its height back, each time until the page has drawn a frame at that height (1 s at most in
// all), and then the fresh frame is shown. The page sees its viewport shrink by 1 px and come back;
// its window keeps its size. Nothing happens where no compositor runs, while the view is not on the
// screen, or for a view not given to keep_backing_store_fresh.
void redraw_backing_store_afresh(WebKitWebView* view);

}  // namespace velto::framework::gtk
