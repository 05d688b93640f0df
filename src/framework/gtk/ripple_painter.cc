#include "framework/gtk/ripple_painter.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "framework/gtk/css_drawing.h"

namespace velto::framework::gtk {
namespace {

// The page's ripple, in CSS pixels: a 12 px content box inside a 2 px border, so the border box
// (the ring's outside, where the shadows start) has radius 8 and the ring's inside radius 6; the
// inner dot is inset 3 px from the ring's inside.
constexpr double kRingOuter = 8;
constexpr double kRingInner = 6;
constexpr double kDotRadius = 3;
constexpr double kDotOpacity = 0.75;
// #18ff6d
constexpr double kRed = 0x18 / 255.0, kGreen = 0xff / 255.0, kBlue = 0x6d / 255.0;
// The two shadows: blur 8 px at full colour and 14 px at #18ff6db3. A CSS blur radius B is a
// Gaussian of deviation B / 2; past three deviations nothing shows.
constexpr double kBlurNear = 8, kBlurFar = 14, kFarAlpha = 0xb3 / 255.0;
constexpr double kShadowReach = kRingOuter + 1.5 * kBlurFar;
constexpr double kStartScale = 0.4, kEndScale = 1.6, kStartOpacity = 0.8;

// The two shadows' combined cover outside the ring.
const GlowProfile& shadow_profile() {
  static const GlowProfile profile = glow_profile(kRingOuter, kShadowReach, 24, [](double r) {
    const double near = blurred_disc(r, kRingOuter, kBlurNear / 2);
    const double far = kFarAlpha * blurred_disc(r, kRingOuter, kBlurFar / 2);
    return near + far * (1 - near);
  });
  return profile;
}

}  // namespace

RippleFrame ripple_frame_at(double t) {
  const double progress = css_ease_out(t);
  return {kStartScale + (kEndScale - kStartScale) * progress, kStartOpacity * (1 - progress)};
}

double ripple_reach(RippleFrame frame) { return kShadowReach * frame.scale; }

void paint_ripple(cairo_t* cr, RippleFrame frame) {
  if (frame.opacity <= 0 || frame.scale <= 0) return;
  cairo_save(cr);
  cairo_scale(cr, frame.scale, frame.scale);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  // The glow, outside the ring only (a box's shadow never shows under the box).
  fill_glow(cr, shadow_profile(), kRed, kGreen, kBlue, frame.opacity);
  // The ring, then the dot inside it; neither overlaps the other or the glow, so the element's
  // opacity is each one's.
  cairo_arc(cr, 0, 0, kRingOuter, 0, 2 * M_PI);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, kRingInner, 0, 2 * M_PI);
  cairo_set_source_rgba(cr, kRed, kGreen, kBlue, frame.opacity);
  cairo_fill(cr);
  cairo_arc(cr, 0, 0, kDotRadius, 0, 2 * M_PI);
  cairo_set_source_rgba(cr, kRed, kGreen, kBlue, frame.opacity * kDotOpacity);
  cairo_fill(cr);
  cairo_restore(cr);
}

RipplePainter::RipplePainter(GtkWidget* window, std::atomic<int>& playing) : window_(window), playing_(playing) {
  (void)shadow_profile();  // computed once, before the first ripple is due
  draw_handler_ = g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer data) {
                                           return static_cast<gboolean>(RipplePainter::draw(w, cr, data));
                                         }),
                                         this);
}

RipplePainter::~RipplePainter() {
  playing_.store(0);
  if (tick_id_ != 0) gtk_widget_remove_tick_callback(window_, tick_id_);
  if (draw_handler_ != 0) g_signal_handler_disconnect(window_, draw_handler_);
}

void RipplePainter::add(int screen_x, int screen_y, double css_scale) {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (suppressed_ || gdk == nullptr || !gtk_widget_get_mapped(window_)) return;
  const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gdk, &origin_x, &origin_y);
  Ripple ripple;
  ripple.start = Clock::now();
  ripple.x = static_cast<double>(screen_x) / scale - origin_x;
  ripple.y = static_cast<double>(screen_y) / scale - origin_y;
  ripple.css_scale = (css_scale > 0 ? css_scale : 1.0) / scale;
  ripples_.push_back(ripple);
  playing_.store(static_cast<int>(ripples_.size()));
  queue_boxes(ripple.start);
  ensure_ticking();
}

void RipplePainter::hold() {
  if (holds_++ == 0) repaint_painted_now();
}

void RipplePainter::release() {
  if (holds_ > 0 && --holds_ == 0) queue_boxes(Clock::now());
}

void RipplePainter::set_suppressed(bool suppressed) {
  if (suppressed_ == suppressed) return;
  suppressed_ = suppressed;
  queue_boxes(Clock::now());
}

RipplePainter::Box RipplePainter::box_of(const Ripple& ripple, Clock::time_point now) const {
  const double t = std::chrono::duration<double>(now - ripple.start) / std::chrono::duration<double>(kLife);
  // The reach grows with time: the box for now also holds every earlier frame's.
  const double reach = ripple_reach(ripple_frame_at(std::min(1.0, t))) * ripple.css_scale + 2;
  const int left = static_cast<int>(std::floor(ripple.x - reach)), top = static_cast<int>(std::floor(ripple.y - reach));
  const int right = static_cast<int>(std::ceil(ripple.x + reach)), bottom = static_cast<int>(std::ceil(ripple.y + reach));
  return {left, top, right - left, bottom - top};
}

void RipplePainter::queue_boxes(Clock::time_point now) {
  for (const auto& ripple : ripples_) {
    if (ripple.painted) {
      const Box& b = ripple.painted_box;
      gtk_widget_queue_draw_area(window_, b.x, b.y, b.width, b.height);
    }
    if (drawing()) {
      const Box b = box_of(ripple, now);
      gtk_widget_queue_draw_area(window_, b.x, b.y, b.width, b.height);
    }
  }
  // A ripple past its life is gone: its last box was queued above, and it is drawn no more.
  std::erase_if(ripples_, [&](const Ripple& r) { return now - r.start >= kLife; });
  playing_.store(static_cast<int>(ripples_.size()));
}

void RipplePainter::repaint_painted_now() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  cairo_region_t* region = cairo_region_create();
  for (const auto& ripple : ripples_) {
    if (!ripple.painted) continue;
    const cairo_rectangle_int_t area{ripple.painted_box.x, ripple.painted_box.y, ripple.painted_box.width,
                                     ripple.painted_box.height};
    cairo_region_union_rectangle(region, &area);
  }
  if (gdk != nullptr && gtk_widget_get_mapped(window_) && !cairo_region_is_empty(region)) {
    // Drawn at once rather than in the next frame: whoever holds the ripples is waiting to read the
    // screen. The window's own handlers clear the area and draw the page there; this one, held,
    // draws nothing.
    GdkDrawingContext* context = gdk_window_begin_draw_frame(gdk, region);
    gtk_widget_draw(window_, gdk_drawing_context_get_cairo_context(context));
    gdk_window_end_draw_frame(gdk, context);
    gdk_display_sync(gtk_widget_get_display(window_));
  }
  cairo_region_destroy(region);
  // What another paint may still draw in the frame to come is drawn held, without ripples.
  for (auto& ripple : ripples_) ripple.painted = false;
}

void RipplePainter::ensure_ticking() {
  if (tick_id_ != 0) return;
  tick_id_ = gtk_widget_add_tick_callback(
      window_,
      +[](GtkWidget* w, GdkFrameClock* clock, gpointer data) -> gboolean {
        return static_cast<gboolean>(RipplePainter::tick(w, clock, data));
      },
      this, nullptr);
}

int RipplePainter::tick(GtkWidget*, GdkFrameClock*, void* data) {
  auto* self = static_cast<RipplePainter*>(data);
  self->queue_boxes(Clock::now());
  if (!self->ripples_.empty()) return G_SOURCE_CONTINUE;
  self->tick_id_ = 0;
  return G_SOURCE_REMOVE;
}

int RipplePainter::draw(GtkWidget*, cairo_t* cr, void* data) {
  auto* self = static_cast<RipplePainter*>(data);
  if (!self->drawing() || self->ripples_.empty()) return FALSE;
  const auto now = Clock::now();
  for (auto& ripple : self->ripples_) {
    const double t = std::chrono::duration<double>(now - ripple.start) / std::chrono::duration<double>(kLife);
    if (t >= 1) continue;
    const Box b = self->box_of(ripple, now);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    if (b.x >= x2 || b.y >= y2 || b.x + b.width <= x1 || b.y + b.height <= y1) continue;
    cairo_save(cr);
    cairo_translate(cr, ripple.x, ripple.y);
    cairo_scale(cr, ripple.css_scale, ripple.css_scale);
    paint_ripple(cr, ripple_frame_at(t));
    cairo_restore(cr);
    // Everything a paint coloured, until a held repaint clears it.
    if (!ripple.painted) {
      ripple.painted_box = b;
    } else {
      Box& p = ripple.painted_box;
      const int right = std::max(p.x + p.width, b.x + b.width), bottom = std::max(p.y + p.height, b.y + b.height);
      p.x = std::min(p.x, b.x);
      p.y = std::min(p.y, b.y);
      p.width = right - p.x;
      p.height = bottom - p.y;
    }
    ripple.painted = true;
  }
  return FALSE;
}

}  // namespace velto::framework::gtk
