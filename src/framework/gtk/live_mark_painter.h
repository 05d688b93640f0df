// The live-recording mark of a page, drawn by its window with cairo over the page, in a box the
// page keeps free for it: a WebKitGTK workaround that WebWindow (web_window.h) uses for a page that
// asks for it (the page then draws the mark's place without the mark).
//
// Why: with its renderer on this kind of machine (software GL, DMA-BUF off), each update WebKitGTK
// draws costs the web process and the window's process a few milliseconds together, however little
// changed, and an update a few times a second keeps the web view's frame clock and the display link
// between the processes running at every frame. The mark pulses for as long as a recording runs: drawn
// by the page it cost 6 % of a core at 15 steps a second, more than the recording itself; drawn here,
// where only the mark's box is drawn again, about 1 %. Delete this, and let the page animate the
// mark again, once a pulse of a few pixels costs WebKitGTK about what it costs here.
//
// The mark looks and moves as the page's: in a box of 24 units, centred, a ring of radius 8 (no
// fill, stroke #ef6b638c of width 1.8) that pulses outward every 1.4 s (ease-out; opacity 0.65 at
// scale 0.78, 0.08 at scale 1.18 at 70 %, 0 at scale 1.22), and a core of radius 4 (#ef6b63, a 4
// unit glow of rgba(239,107,99,.35)) that breathes every 1.2 s (ease-in-out; opacity 1 at scale 1,
// 0.72 at scale 0.88 half-way); both scale about the centre.
#pragma once

#include <chrono>
#include <optional>

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo cairo_t;

namespace velto::framework::gtk {

// The mark's look at `since` its start.
struct LiveMarkFrame {
  double ring_scale = 0;
  double ring_opacity = 0;
  double core_scale = 0;
  double core_opacity = 0;
};
LiveMarkFrame live_mark_frame_at(std::chrono::duration<double> since);

// Draws the mark centred at the origin of `cr`, whose units are the mark box's 24ths.
void paint_live_mark(cairo_t* cr, LiveMarkFrame frame);

class LiveMarkPainter {
 public:
  using Clock = std::chrono::steady_clock;
  // How often the mark is drawn anew: a pulse of a few pixels looks the same drawn 15 times a second.
  static constexpr std::chrono::milliseconds kStep{1000 / 15};

  // A box in the window's GTK pixels.
  struct Box {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Box&) const = default;
  };

  // GTK thread. Draws over `window`'s children, after them.
  explicit LiveMarkPainter(GtkWidget* window);
  ~LiveMarkPainter();
  LiveMarkPainter(const LiveMarkPainter&) = delete;
  LiveMarkPainter& operator=(const LiveMarkPainter&) = delete;

  // GTK thread: the mark in `box` from now on (it goes on pulsing where it was when only its box
  // moves), or none.
  void show(Box box);
  void hide();
  std::optional<Box> box() const { return box_; }

 private:
  static int tick(void* data);
  static int draw(GtkWidget* widget, cairo_t* cr, void* data);
  // Queues a repaint of what the mark in `box` can colour.
  void queue(const Box& box);

  GtkWidget* window_;
  std::optional<Box> box_;
  Clock::time_point start_;
  unsigned timer_ = 0;
  unsigned long draw_handler_ = 0;
};

}  // namespace velto::framework::gtk
