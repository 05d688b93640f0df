#include "framework/gtk/fresh_backing_store.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

// What this works around (measured with WebKitGTK 2.50.6 on GTK 3, no GPU, under xcompmgr):
// with the DMA-BUF renderer off (web_process_renderer.cc turns it off), WebKit keeps one backing
// store per view in the UI process and paints each update bitmap of the page into it blended
// source-over instead of copied (BackingStore::incorporateUpdate asks for a copy, but
// ShareableBitmap::paint draws with no paint object, so Skia blends). On a transparent page,
// pixels that became transparent keep their old value and translucent ones stack on themselves: a
// tooltip leaves its remnant, a button's shadow darkens each time it is drawn again. The store
// reaches the window with CAIRO_OPERATOR_SOURCE, so nothing the window draws can clear it; only a
// new store starts clean, and WebKit makes one whenever the view's size changes. Hence the quiet
// redraw: show the last frame, make the view 1 px shorter and give its height back, then show the
// new store. Without a compositor the page is opaque (paint_page_background) and every update
// covers what was there, so nothing is done.
// Delete this file (and its calls in web_window.cc and web_window_repaint.cc) once WebKitGTK copies
// update bitmaps into the backing store (check: under a compositor, a tooltip shown and hidden
// leaves the strip exactly as a fresh start shows it, with this file's calls removed), or once the
// program runs its pages with the DMA-BUF renderer on.

namespace velto::framework::gtk {
namespace {

// How long a page must draw nothing before its view is redrawn afresh: a page changing (a dialog
// opening, a button's state) draws several frames in a row; one redraw after the last is enough.
constexpr guint kSettleMs = 150;
// A page may draw for ever in a small spot (a pulsing mark): drawings that fit in a box this wide
// and high (GTK pixels) do not hold the redraw back, so what the page changed around the spot
// before it is redrawn afresh all the same.
constexpr double kSpotSide = 64;
// While the page keeps drawing in such a spot, the spot's own drawings stack too; they are redrawn
// afresh again at this pace, which bounds how far they stack at a small cost.
constexpr gint64 kSpotRedrawUs = 2'000'000;
// The bound of one redraw: a page that draws no frame (stuck, or going away) is shown as it is then.
constexpr guint kBoundMs = 1000;
constexpr const char* kStateKey = "velto-fresh-backing-store";

// Resolves once the page's viewport is below (`side` < 0) or above (`side` > 0) `middle` CSS pixels
// high and it has drawn a frame so. The answer comes over the same channel as the page's drawings,
// after them: once it is here, the frame drawn at that height is in the view's backing store. The
// side is a number: WebKit refuses a boolean argument (the call then fails at once).
constexpr std::string_view kFrameAtHeight =
    "return new Promise((done) => {"
    "  const ready = () => (side < 0 ? innerHeight < middle : innerHeight > middle);"
    "  const check = () => requestAnimationFrame(ready() ? () => requestAnimationFrame(done) : check);"
    "  check();"
    "});";

struct Surface {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, Surface>;

struct Fresh {
  enum class Step { Idle, Shorter, Back };

  WebKitWebView* view = nullptr;  // the owner of this state
  Step step = Step::Idle;
  // Tells the answers of an ended redraw from those of the one under way.
  unsigned generation = 0;
  int width = 0, height = 0;  // the view's size (GTK pixels) when the redraw began
  guint settle = 0;
  guint bound = 0;
  SurfacePtr shown;  // the last frame, on the screen while a redraw is under way
  SurfacePtr fresh;  // the frame right after the last redraw
  bool rendering = false;  // the view draws into one of the pictures above
  // A redraw was asked for (redraw_backing_store_afresh): the next settle redraws whatever the view
  // shows then.
  bool asked = false;
  // When the last redraw ended (monotonic microseconds), for the pace of redraws while a spot keeps drawing.
  gint64 ended = 0;
  // The box (GTK pixels) of the small spots drawn since then; empty when there were none.
  cairo_rectangle_int_t spot{0, 0, 0, 0};

  ~Fresh() {
    if (settle != 0) g_source_remove(settle);
    if (bound != 0) g_source_remove(bound);
  }
};

Fresh* fresh_of(WebKitWebView* view) { return static_cast<Fresh*>(g_object_get_data(G_OBJECT(view), kStateKey)); }

bool composited(GtkWidget* widget) { return gdk_screen_is_composited(gtk_widget_get_screen(widget)); }

// What the view shows now, drawn from its backing store.
SurfacePtr render(Fresh& f) {
  GtkWidget* widget = GTK_WIDGET(f.view);
  const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  const int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  SurfacePtr picture(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, width * scale),
                                                std::max(1, height * scale)));
  cairo_surface_set_device_scale(picture.get(), scale, scale);
  cairo_t* cr = cairo_create(picture.get());
  f.rendering = true;
  gtk_widget_draw(widget, cr);
  f.rendering = false;
  cairo_destroy(cr);
  cairo_surface_flush(picture.get());
  return picture;
}

enum class Change { None, InSpot, Elsewhere };

// How picture `b` differs from `a`: not at all, only inside `spot` (GTK pixels), or elsewhere too.
Change change_between(cairo_surface_t* a, cairo_surface_t* b, const cairo_rectangle_int_t& spot, int scale) {
  const int width = cairo_image_surface_get_width(a);
  const int height = cairo_image_surface_get_height(a);
  const int stride = cairo_image_surface_get_stride(a);
  if (height != cairo_image_surface_get_height(b) || stride != cairo_image_surface_get_stride(b) ||
      width != cairo_image_surface_get_width(b)) {
    return Change::Elsewhere;
  }
  const unsigned char* pa = cairo_image_surface_get_data(a);
  const unsigned char* pb = cairo_image_surface_get_data(b);
  if (std::memcmp(pa, pb, static_cast<std::size_t>(stride) * static_cast<std::size_t>(height)) == 0) return Change::None;
  // The spot in the pictures' pixels, clamped to them.
  const int left = std::clamp(spot.x * scale, 0, width), right = std::clamp((spot.x + spot.width) * scale, 0, width);
  const int top = std::clamp(spot.y * scale, 0, height), bottom = std::clamp((spot.y + spot.height) * scale, 0, height);
  constexpr int kBytes = 4;  // ARGB32
  for (int y = 0; y < height; ++y) {
    const unsigned char* ra = pa + static_cast<std::ptrdiff_t>(y) * stride;
    const unsigned char* rb = pb + static_cast<std::ptrdiff_t>(y) * stride;
    if (y < top || y >= bottom || left >= right) {
      if (std::memcmp(ra, rb, static_cast<std::size_t>(width) * kBytes) != 0) return Change::Elsewhere;
      continue;
    }
    if (std::memcmp(ra, rb, static_cast<std::size_t>(left) * kBytes) != 0 ||
        std::memcmp(ra + right * kBytes, rb + right * kBytes, static_cast<std::size_t>(width - right) * kBytes) != 0) {
      return Change::Elsewhere;
    }
  }
  return Change::InSpot;
}

void queue_window_draw(Fresh& f) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(f.view));
  gtk_widget_queue_draw(top != nullptr ? top : GTK_WIDGET(f.view));
}

void wait_for_frame(Fresh& f, bool below);
void schedule_settle(Fresh& f, guint ms = kSettleMs);

// Shows the view's own drawing again. With `take_reference`, what it shows now is the reference for
// the next settle: only a new drawing of the page starts another redraw. That holds too for a redraw
// the page did not answer (it failed, or the bound ended it): a page that cannot answer would be
// redrawn again and again, each time behind a snapshot held for the whole bound.
void finish(Fresh& f, bool take_reference) {
  if (f.bound != 0) g_source_remove(std::exchange(f.bound, 0));
  ++f.generation;
  const bool shorter = gtk_widget_get_margin_bottom(GTK_WIDGET(f.view)) != 0;
  gtk_widget_set_margin_bottom(GTK_WIDGET(f.view), 0);
  f.step = Fresh::Step::Idle;
  f.ended = g_get_monotonic_time();
  f.spot = {0, 0, 0, 0};
  // A redraw that ended with the view still 1 px shorter keeps the frame it began with as the
  // reference: GTK draws a widget only once it has its new size.
  if (!take_reference) f.fresh = nullptr;
  else f.fresh = shorter ? std::move(f.shown) : render(f);
  f.shown.reset();
  queue_window_draw(f);
  // Asked for while this one ran: what the page changed meanwhile may have gone into the new store.
  if (f.asked) schedule_settle(f);
}

struct FrameWait {
  WebKitWebView* view;
  unsigned generation;
};

void frame_drawn(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FrameWait> wait(static_cast<FrameWait*>(data));
  // A page going away fails the call, and so does an argument WebKit does not take: the redraw ends
  // then, unless the bound has ended it already.
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  const bool answered = error == nullptr;
  if (error != nullptr) g_error_free(error);
  Fresh* f = fresh_of(wait->view);
  if (f == nullptr || f->generation != wait->generation) return;
  if (!answered) {
    finish(*f, true);
  } else if (f->step == Fresh::Step::Shorter) {
    f->step = Fresh::Step::Back;
    gtk_widget_set_margin_bottom(GTK_WIDGET(f->view), 0);
    wait_for_frame(*f, false);
  } else if (f->step == Fresh::Step::Back) {
    finish(*f, true);
  }
}

void wait_for_frame(Fresh& f, bool below) {
  // The viewport is the view's size over the page zoom; halfway between the two heights tells them
  // apart whichever way WebKit rounds.
  const double zoom = std::max(0.01, webkit_web_view_get_zoom_level(f.view));
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "middle", g_variant_new_double((f.height - 0.5) / zoom));
  g_variant_builder_add(&args, "{sv}", "side", g_variant_new_double(below ? -1.0 : 1.0));
  webkit_web_view_call_async_javascript_function(f.view, kFrameAtHeight.data(), static_cast<gssize>(kFrameAtHeight.size()),
                                                 g_variant_builder_end(&args), nullptr, nullptr, nullptr, frame_drawn,
                                                 new FrameWait{f.view, f.generation});
}

// Starts a redraw, with `last` (what the view shows now) on the screen meanwhile.
void begin(Fresh& f, SurfacePtr last) {
  GtkWidget* widget = GTK_WIDGET(f.view);
  f.width = gtk_widget_get_allocated_width(widget);
  f.height = gtk_widget_get_allocated_height(widget);
  if (f.height < 2) return;
  f.shown = std::move(last);
  f.step = Fresh::Step::Shorter;
  ++f.generation;
  f.bound = g_timeout_add(kBoundMs, +[](gpointer data) -> gboolean {
    if (Fresh* f = fresh_of(WEBKIT_WEB_VIEW(data))) {
      f->bound = 0;
      finish(*f, true);
    }
    return G_SOURCE_REMOVE;
  }, f.view);
  gtk_widget_set_margin_bottom(widget, 1);
  queue_window_draw(f);
  wait_for_frame(f, true);
}

bool can_redraw(Fresh& f) {
  GtkWidget* widget = GTK_WIDGET(f.view);
  return f.step == Fresh::Step::Idle && composited(widget) && gtk_widget_get_mapped(widget) &&
         gtk_widget_get_allocated_height(widget) >= 2;
}

gboolean settled(gpointer data);

void schedule_settle(Fresh& f, guint ms) {
  if (f.settle != 0) g_source_remove(f.settle);
  f.settle = g_timeout_add(ms, settled, f.view);
}

// How long from now until the spot pace allows the next redraw; at least the settle time.
guint until_spot_redraw(const Fresh& f) {
  const gint64 since = g_get_monotonic_time() - f.ended;
  return static_cast<guint>(std::max<gint64>(gint64{kSettleMs} * 1000, kSpotRedrawUs - since) / 1000);
}

// A drawing of a small spot does not put off a redraw on its way, and starts one if none is, at the
// spot pace: a spot that draws for ever is redrawn now and then.
void spot_drawn(Fresh& f, const cairo_rectangle_int_t& area) {
  if (f.spot.width == 0 || f.spot.height == 0) {
    f.spot = area;
  } else {
    gdk_rectangle_union(&f.spot, &area, &f.spot);
  }
  if (f.settle == 0) schedule_settle(f, until_spot_redraw(f));
}

gboolean settled(gpointer data) {
  Fresh* f = fresh_of(WEBKIT_WEB_VIEW(data));
  if (f == nullptr) return G_SOURCE_REMOVE;
  f->settle = 0;
  if (!can_redraw(*f)) return G_SOURCE_REMOVE;
  SurfacePtr now = render(*f);
  if (!f->asked && f->fresh) {
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(f->view)));
    switch (change_between(now.get(), f->fresh.get(), f->spot, scale)) {
      case Change::None:
        // Nothing drawn since the last redraw but what it showed (its own last draw, an expose).
        return G_SOURCE_REMOVE;
      case Change::InSpot:
        // Only the spot changed (the window's draw after a redraw shows it too): at its own pace.
        if (g_get_monotonic_time() - f->ended < kSpotRedrawUs) {
          schedule_settle(*f, until_spot_redraw(*f));
          return G_SOURCE_REMOVE;
        }
        break;
      case Change::Elsewhere:
        break;
    }
  }
  f->asked = false;
  begin(*f, std::move(now));
  return G_SOURCE_REMOVE;
}

// The view draws: what the page drew, or an expose. While a redraw is under way the view's own
// drawing is held back, and the window shows the last frame instead (show_last_frame).
gboolean view_draws(GtkWidget*, cairo_t* cr, gpointer data) {
  Fresh* f = fresh_of(WEBKIT_WEB_VIEW(data));
  if (f == nullptr || f->rendering) return FALSE;
  if (f->step != Fresh::Step::Idle) return TRUE;
  if (!composited(GTK_WIDGET(f->view))) return FALSE;
  // The area drawn is the clip GTK gives: what the page's update (or an expose) made invalid.
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  if (x2 - x1 <= kSpotSide && y2 - y1 <= kSpotSide) {
    const int left = static_cast<int>(std::floor(x1)), top = static_cast<int>(std::floor(y1));
    spot_drawn(*f, {left, top, static_cast<int>(std::ceil(x2)) - left, static_cast<int>(std::ceil(y2)) - top});
  } else {
    schedule_settle(*f);
  }
  return FALSE;
}

gboolean show_last_frame(GtkWidget*, cairo_t* cr, gpointer data) {
  Fresh* f = fresh_of(WEBKIT_WEB_VIEW(data));
  if (f == nullptr || !f->shown) return FALSE;
  cairo_save(cr);
  cairo_set_source_surface(cr, f->shown.get(), 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// A new size of the window makes a new backing store anyway, and the redraw's heights no longer hold.
void view_allocated(GtkWidget*, GdkRectangle* area, gpointer data) {
  Fresh* f = fresh_of(WEBKIT_WEB_VIEW(data));
  if (f == nullptr || f->step == Fresh::Step::Idle) return;
  if (area->width == f->width && (area->height == f->height || area->height == f->height - 1)) return;
  finish(*f, false);
}

}  // namespace

void paint_page_background(WebKitWebView* view) {
  GdkRGBA background{0, 0, 0, composited(GTK_WIDGET(view)) ? 0.0 : 1.0};
  webkit_web_view_set_background_color(view, &background);
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

void keep_backing_store_fresh(GtkWidget* window, WebKitWebView* view) {
  if (fresh_of(view) != nullptr) return;
  auto* f = new Fresh;
  f->view = view;
  g_object_set_data_full(G_OBJECT(view), kStateKey, f, +[](gpointer data) { delete static_cast<Fresh*>(data); });
  paint_page_background(view);
  g_signal_connect_object(gtk_widget_get_screen(window), "composited-changed",
                          G_CALLBACK(+[](GdkScreen*, gpointer view) { paint_page_background(WEBKIT_WEB_VIEW(view)); }),
                          view, G_CONNECT_DEFAULT);
  g_signal_connect(view, "draw", G_CALLBACK(view_draws), view);
  g_signal_connect(view, "size-allocate", G_CALLBACK(view_allocated), view);
  g_signal_connect_object(window, "draw", G_CALLBACK(show_last_frame), view, G_CONNECT_DEFAULT);
  // A view that goes away ends its redraw and its timers with it.
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     g_object_set_data(G_OBJECT(widget), kStateKey, nullptr);
                   }),
                   nullptr);
}

void redraw_backing_store_afresh(WebKitWebView* view) {
  Fresh* f = fresh_of(view);
  if (f == nullptr || !composited(GTK_WIDGET(view))) return;
  // Asked for when the page is about to change (a picker it stops showing): begun at once, the
  // redraw would make its new store before the change, which would then be drawn into it.
  f->asked = true;
  if (f->step == Fresh::Step::Idle) schedule_settle(*f);
}

}  // namespace velto::framework::gtk
