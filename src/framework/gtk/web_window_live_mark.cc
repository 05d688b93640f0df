// A page's live-recording mark, drawn by its window (live_mark_painter.h says why): the page asks with
// the mark's box, in CSS pixels of its viewport, and the window draws the mark there over the page
// until the page asks for none or a new document loads. Delete this file with the painter.
#include "framework/gtk/web_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "framework/gtk/gtk_thread.h"
#include "framework/gtk/live_mark_painter.h"
#include "framework/gtk/web_window_widgets.h"

namespace velto::framework::gtk {
namespace {

// The box of {"x", "y", "width", "height"}, all finite numbers and the sizes above 0.
std::optional<LiveMarkPainter::Box> read_box(const nlohmann::json& rect) {
  LiveMarkPainter::Box box;
  const std::pair<const char*, double*> fields[] = {
      {"x", &box.x}, {"y", &box.y}, {"width", &box.width}, {"height", &box.height}};
  for (const auto& [name, value] : fields) {
    const auto it = rect.find(name);
    if (it == rect.end() || !it->is_number()) return std::nullopt;
    *value = it->get<double>();
    if (!std::isfinite(*value)) return std::nullopt;
  }
  if (box.width <= 0 || box.height <= 0) return std::nullopt;
  return box;
}

}  // namespace

void WebWindow::draw_live_mark(const nlohmann::json& args, ReplySink sink) {
  const auto refuse = [&sink](const std::string& error) { sink(Reply{false, nlohmann::json(error).dump()}); };
  const auto rect = args.is_object() ? args.find("rect") : args.end();
  if (rect == args.end() || !(rect->is_null() || rect->is_object())) {
    refuse("the live mark needs a rect {\"x\", \"y\", \"width\", \"height\"} or null");
    return;
  }
  std::optional<LiveMarkPainter::Box> box;
  if (rect->is_object()) {
    box = read_box(*rect);
    if (!box) {
      refuse("the live mark's rect needs finite numbers x, y, width and height, its sizes above 0, not " + rect->dump());
      return;
    }
  }
  run_on_gtk_thread([self = shared_from_this(), box, sink = std::move(sink)]() mutable {
    if (!self->widgets_) {
      sink(Reply{false, nlohmann::json(std::string(kGoneText)).dump()});
      return;
    }
    Widgets& w = *self->widgets_;
    if (!box) {
      if (w.live_mark) w.live_mark->hide();
      sink(Reply{true, "null"});
      return;
    }
    // The page's CSS pixels, zoomed, from where the view stands in the window.
    const double zoom = webkit_web_view_get_zoom_level(w.view);
    int view_x = 0, view_y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(w.view), w.window, 0, 0, &view_x, &view_y);
    if (!w.live_mark) w.live_mark = std::make_unique<LiveMarkPainter>(w.window);
    w.live_mark->show({view_x + box->x * zoom, view_y + box->y * zoom, box->width * zoom, box->height * zoom});
    sink(Reply{true, "null"});
  });
}

void WebWindow::forget_live_mark() {
  if (widgets_ && widgets_->live_mark) widgets_->live_mark->hide();
}

}  // namespace velto::framework::gtk
