/*
 * Animates a small pulsing mark over a window's content. While a box is set, a timer queues
 * repaints of the area the mark can reach, and the window's "draw" handler paints the frame for
 * the time passed since the mark first appeared. The look depends on that time alone, not on how
 * many ticks ran, so late or skipped repaints do not slow the pulse. The painter keeps a plain
 * pointer to its window, so it must be destroyed while the window still exists.
 */
#include "framework/gtk/live_mark_painter.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "framework/gtk/css_drawing.h"

namespace velto::framework::gtk {
namespace {

// In the box's 24ths.
constexpr double kRingRadius = 8, kRingWidth = 1.8, kRingAlpha = 0x8c / 255.0;
constexpr double kCoreRadius = 4;
// The core's glow: drop-shadow(0 0 4px), a Gaussian of deviation 2; past three deviations nothing shows.
constexpr double kGlowSigma = 2, kGlowAlpha = 0.35;
// 4 + 3 * 2 = 10 units.
constexpr double kGlowReach = kCoreRadius + 3 * kGlowSigma;
// #ef6b63
constexpr double kRed = 0xef / 255.0, kGreen = 0x6b / 255.0, kBlue = 0x63 / 255.0;
// Farthest from the centre the mark colours, at its largest: the ring at scale 1.22 with its stroke.
constexpr double kReach = 1.22 * (kRingRadius + kRingWidth / 2);
// queue() sizes its repaint by kReach alone, so the glow must stay inside the ring's farthest
// edge: 1.22 * 8.9 = 10.86 units against 10.
static_assert(kReach > kGlowReach);

// In seconds. The two cycles run independently and start together again every 8.4 s, after 6 ring
// and 7 core cycles.
constexpr double kRingPeriod = 1.4, kCorePeriod = 1.2;

// The drawing of 24 units square meets its box: centred, as large as fits.
double unit_of(const LiveMarkPainter::Box& box) { return std::min(box.width, box.height) / 24; }

double lerp(double from, double to, double progress) { return from + (to - from) * progress; }

// The glow's cover outside the core.
const GlowProfile& core_glow() {
  static const GlowProfile profile = glow_profile(kCoreRadius, kGlowReach, 16, [](double r) {
    return blurred_disc(r, kCoreRadius, kGlowSigma);
  });
  return profile;
}

}  // namespace

LiveMarkFrame live_mark_frame_at(std::chrono::duration<double> since) {
  // A negative time would give fmod a negative phase, so it counts as the start.
  const double seconds = std::max(0.0, since.count());
  LiveMarkFrame frame;
  // Each keyframe interval has its own easing, as in CSS.
  const double ring = std::fmod(seconds, kRingPeriod) / kRingPeriod;
  // The phase is rescaled to 0..1 within its interval before easing: at 0.7 s it is 0.5, and the
  // easing gets 0.5 / 0.7 = 0.71.
  if (ring < 0.7) {
    const double p = css_ease_out(ring / 0.7);
    frame.ring_scale = lerp(0.78, 1.18, p);
    frame.ring_opacity = lerp(0.65, 0.08, p);
  } else {
    const double p = css_ease_out((ring - 0.7) / 0.3);
    frame.ring_scale = lerp(1.18, 1.22, p);
    frame.ring_opacity = lerp(0.08, 0, p);
  }
  const double core = std::fmod(seconds, kCorePeriod) / kCorePeriod;
  // Each half of the cycle is eased on its own, out to the small, faint look and back: at 0.9 s
  // the phase is 0.75, half-way through the return.
  const double p = css_ease_in_out(core < 0.5 ? core / 0.5 : (core - 0.5) / 0.5);
  frame.core_scale = core < 0.5 ? lerp(1, 0.88, p) : lerp(0.88, 1, p);
  frame.core_opacity = core < 0.5 ? lerp(1, 0.72, p) : lerp(0.72, 1, p);
  return frame;
}

void paint_live_mark(cairo_t* cr, LiveMarkFrame frame) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  if (frame.ring_opacity > 0) {
    cairo_save(cr);
    // Scaling before the stroke scales the line width too, which is why kReach multiplies radius
    // and half the stroke by 1.22.
    cairo_scale(cr, frame.ring_scale, frame.ring_scale);
    // Without a fresh path, cairo_arc would join its start to any current point with a line.
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, kRingRadius, 0, 2 * M_PI);
    cairo_set_line_width(cr, kRingWidth);
    cairo_set_source_rgba(cr, kRed, kGreen, kBlue, kRingAlpha * frame.ring_opacity);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
  if (frame.core_opacity > 0) {
    cairo_save(cr);
    cairo_scale(cr, frame.core_scale, frame.core_scale);
    // The glow shows around the core only: the core is opaque, and the opacity is the pair's.
    fill_glow(cr, core_glow(), kRed, kGreen, kBlue, kGlowAlpha * frame.core_opacity);
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, kCoreRadius, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, kRed, kGreen, kBlue, frame.core_opacity);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  cairo_restore(cr);
}

LiveMarkPainter::LiveMarkPainter(GtkWidget* window) : window_(window) {
  (void)core_glow();  // computed once, before the first frame is due
  // Connected after the default handler, which draws the window's children, so the mark lands on
  // top of them.
  draw_handler_ = g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer data) {
                                           return static_cast<gboolean>(LiveMarkPainter::draw(w, cr, data));
                                         }),
                                         this);
}

LiveMarkPainter::~LiveMarkPainter() {
  if (timer_ != 0) g_source_remove(timer_);
  if (draw_handler_ != 0) g_signal_handler_disconnect(window_, draw_handler_);
}

void LiveMarkPainter::show(Box box) {
  if (box_ == box) return;
  if (box_) {
    // The old place is repainted as well, or the mark would stay visible there after a move.
    queue(*box_);
  } else {
    // Set only when no mark was showing, so a moved mark keeps its phase.
    start_ = Clock::now();
  }
  box_ = box;
  queue(box);
  if (timer_ == 0) {
    timer_ = g_timeout_add(static_cast<unsigned>(kStep.count()), +[](gpointer data) -> gboolean {
      return static_cast<gboolean>(LiveMarkPainter::tick(data));
    }, this);
  }
}

void LiveMarkPainter::hide() {
  if (!box_) return;
  // Needs the box, so it comes before the reset; the repaint then finds no box and leaves the mark
  // out.
  queue(*box_);
  box_.reset();
  if (timer_ != 0) g_source_remove(std::exchange(timer_, 0));
}

// Rounds outward to whole pixels with one pixel to spare: a 24 by 24 box at (10, 10) has unit 1,
// centre 22 and reach 11.86, so the area runs from 10 to 34 both ways.
void LiveMarkPainter::queue(const Box& box) {
  const double unit = unit_of(box);
  const double cx = box.x + box.width / 2, cy = box.y + box.height / 2, reach = kReach * unit + 1;
  const int left = static_cast<int>(std::floor(cx - reach)), top = static_cast<int>(std::floor(cy - reach));
  const int right = static_cast<int>(std::ceil(cx + reach)), bottom = static_cast<int>(std::ceil(cy + reach));
  gtk_widget_queue_draw_area(window_, left, top, right - left, bottom - top);
}

int LiveMarkPainter::tick(void* data) {
  auto* self = static_cast<LiveMarkPainter*>(data);
  // While the window is unmapped the timer keeps running but queues nothing.
  if (self->box_ && gtk_widget_get_mapped(self->window_)) self->queue(*self->box_);
  return G_SOURCE_CONTINUE;
}

int LiveMarkPainter::draw(GtkWidget*, cairo_t* cr, void* data) {
  auto* self = static_cast<LiveMarkPainter*>(data);
  if (!self->box_) return FALSE;
  const Box& box = *self->box_;
  cairo_save(cr);
  cairo_translate(cr, box.x + box.width / 2, box.y + box.height / 2);
  const double unit = unit_of(box);
  cairo_scale(cr, unit, unit);
  paint_live_mark(cr, live_mark_frame_at(Clock::now() - self->start_));
  cairo_restore(cr);
  // FALSE lets the signal go on to any further handlers.
  return FALSE;
}

}  // namespace velto::framework::gtk
