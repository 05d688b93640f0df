// The parts of a WebWindow that work around WebKitGTK's drawing of transparent pages under a
// compositor, measured with WebKitGTK 2.50.6 (Debian 12's 2.50.x) on GTK 3 with no GPU: with the
// DMA-BUF renderer off (web_process_renderer.cc), the UI process blends each update of a page into
// the view's backing store instead of copying it, so pixels that became transparent keep their old
// colour and translucent ones stack. So the window draws its click ripples itself with cairo
// (ripple_painter.cc) and redraws a transparent page afresh once it settled (fresh_backing_store.cc,
// which gives the details and the check). Delete this file, with those two and their calls in
// web_window.cc and web_window_events.cc, once WebKitGTK copies update bitmaps into the backing
// store or the program runs its pages with the DMA-BUF renderer on; set_transparent_background,
// which every transparent window needs, then goes back to web_window.cc.
#include "framework/gtk/web_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "framework/gtk/fresh_backing_store.h"
#include "framework/gtk/gtk_thread.h"
#include "framework/gtk/web_window_widgets.h"

namespace velto::framework::gtk {

std::expected<void, std::string> WebWindow::draw_ripple(std::string_view payload_json) {
  const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (!payload.is_object() || !payload.contains("x") || !payload.contains("y") || !payload["x"].is_number() ||
      !payload["y"].is_number()) {
    return std::unexpected("a ripple needs a point {\"x\", \"y\"}, not " + std::string(payload_json));
  }
  const int x = static_cast<int>(std::lround(payload["x"].get<double>()));
  const int y = static_cast<int>(std::lround(payload["y"].get<double>()));
  run_on_gtk_thread([self = shared_from_this(), x, y] {
    if (!self->widgets_ || !self->widgets_->ripples) return;
    Widgets& w = *self->widgets_;
    // The ripple has the page's sizes, in its CSS pixels.
    w.ripples->add(x, y, w.scale() * webkit_web_view_get_zoom_level(w.view));
  });
  return {};
}

void WebWindow::hold_ripples(bool hold) {
  if (on_gtk_thread()) return;
  // Bounded: the caller (a run's capture) must never wait on a GTK thread that waits for the run.
  // A hold that came late is still released after it, as the hand-over keeps their order.
  constexpr auto kBound = std::chrono::milliseconds(200);
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  run_on_gtk_thread([self = shared_from_this(), hold, done] {
    if (self->widgets_ && self->widgets_->ripples) {
      if (hold) self->widgets_->ripples->hold();
      else self->widgets_->ripples->release();
    }
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->changed.notify_all();
  });
  if (!hold) return;
  std::unique_lock lock(done->mutex);
  done->changed.wait_for(lock, kBound, [&] { return done->done; });
}

WindowResult WebWindow::set_transparent_background() {
  return on_widgets([](Widgets& w) -> WindowResult {
    if (!gdk_screen_is_composited(gtk_widget_get_screen(w.window))) {
      return std::unexpected(std::string("transparent windows need a compositing manager, and none is running"));
    }
    paint_page_background(w.view);
    return {};
  });
}

WindowResult WebWindow::redraw_afresh() {
  return on_widgets([](Widgets& w) -> WindowResult {
    redraw_backing_store_afresh(w.view);
    return {};
  });
}

}  // namespace velto::framework::gtk
