// Click ripples that a transparent window draws itself, with cairo, over its page: a WebKitGTK
// workaround that WebWindow (web_window.h) uses for the window whose options name a ripple event.
//
// Why: with its DMA-BUF renderer off (web_process_renderer.cc), WebKitGTK 2.50 paints each update
// of a view into the view's backing store by blending instead of copying, so a pixel of a
// transparent page that became transparent again keeps its old colour, and translucent ones stack.
// Under a compositing manager a ripple drawn by the page never fades: its green dot stays until the
// page is drawn afresh. Drawn here, each frame starts from the window's own clear, and only the
// ripple's box is drawn again (the page redrew its whole window for each ripple). Delete this, and
// let the page draw its ripples again, once WebKit copies update bitmaps into a transparent view's
// store and a ripple drawn by the page costs no more than this.
//
// The ripple looks and moves as the overlay page's: a ring with a 2 px green border, a glow of two
// blurred shadows and an inner dot; for 200 ms, ease-out, from scale .4 and opacity .8 to scale
// 1.6 and opacity 0, centred at the click.
#pragma once

#include <atomic>
#include <chrono>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo cairo_t;
typedef struct _GdkFrameClock GdkFrameClock;

namespace velto::framework::gtk {

// The ripple's look at `t` (0 to 1 of its life): its scale and opacity.
struct RippleFrame {
  double scale = 0;
  double opacity = 0;
};
RippleFrame ripple_frame_at(double t);

// Draws one ripple centred at the origin of `cr`, whose units are CSS pixels of the page.
void paint_ripple(cairo_t* cr, RippleFrame frame);

// How far from its centre a ripple in `frame` can colour a pixel, in CSS pixels.
double ripple_reach(RippleFrame frame);

class RipplePainter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kLife{200};

  // GTK thread. Draws over `window`'s children, after them, and keeps `playing` at the number of
  // ripples that play (the owner's, which outlives this).
  RipplePainter(GtkWidget* window, std::atomic<int>& playing);
  ~RipplePainter();
  RipplePainter(const RipplePainter&) = delete;
  RipplePainter& operator=(const RipplePainter&) = delete;

  // GTK thread: a ripple centred at the screen point (physical pixels), from now; `css_scale` is
  // the physical pixels of one CSS pixel of the page, whose sizes the ripple has. Dropped while the
  // window is not mapped (nothing would show it) or is suppressed.
  void add(int screen_x, int screen_y, double css_scale);

  // Any thread: whether a ripple is playing now, held or not.
  bool playing() const { return playing_.load() > 0; }

  // GTK thread: while held (holds nest), no ripple is drawn and those that play go on unseen.
  // hold() returns once the window's pixels at the X server show none.
  void hold();
  void release();

  // GTK thread: while suppressed (the window takes the pointer, and its page is on top), no ripple
  // is started, and those that play leave the screen.
  void set_suppressed(bool suppressed);

 private:
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  struct Ripple {
    Clock::time_point start;
    double x = 0, y = 0;   // centre, in the window's GTK pixels
    double css_scale = 1;  // GTK pixels of one CSS pixel
    bool painted = false;  // coloured the window in a paint since
    Box painted_box;       // what the last paint coloured
  };

  static int tick(GtkWidget* widget, GdkFrameClock* clock, void* data);
  static int draw(GtkWidget* widget, cairo_t* cr, void* data);
  bool drawing() const { return holds_ == 0 && !suppressed_; }
  // Queues a repaint of every ripple's box now and of what it last coloured; drops the ended ones.
  void queue_boxes(Clock::time_point now);
  Box box_of(const Ripple& ripple, Clock::time_point now) const;
  // Draws what the window shows within every painted box at once, and waits for the X server.
  void repaint_painted_now();
  void ensure_ticking();

  GtkWidget* window_;
  std::vector<Ripple> ripples_;
  std::atomic<int>& playing_;
  int holds_ = 0;
  bool suppressed_ = false;
  unsigned tick_id_ = 0;
  unsigned long draw_handler_ = 0;
};

}  // namespace velto::framework::gtk
