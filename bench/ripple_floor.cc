// The least that drawing the click ripples with WebKitGTK can cost on this machine: a bare
// transparent, click-through window over the whole screen (as the overlay is) whose page holds only
// the ripple layer with the overlay's ripple style, and adds one ripple every <interval> ms near the
// screen's centre, each removed after its 200 ms, until <seconds> have passed. No bridge, no
// back end: whatever this costs, the program pays at least as much for its ripples drawn by a page.
// With "native" first, the same window holds no web view and draws the same ripples with the
// window layer's own painter (framework/gtk/ripple_painter.h), as the program does: the floor of
// drawing them at all. page_cost_bench runs both beside Auto Click; alone:
// ripple_floor [native] <interval ms> <seconds>.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "framework/gtk/ripple_painter.h"

namespace {

// The ripple as the overlay page draws it (ui/src/overlay/ClickFxLayer.vue).
constexpr const char* kPage = R"HTML(<!doctype html><html><head><style>
html, body { margin: 0; background: transparent; overflow: hidden; }
.click-fx-layer { position: absolute; inset: 0; z-index: 10; pointer-events: none; overflow: hidden; }
.click-fx-node { position: absolute; width: 12px; height: 12px; margin: -6px 0 0 -6px; border-radius: 50%;
  border: 2px solid #18ff6d; box-shadow: 0 0 8px #18ff6d, 0 0 14px #18ff6db3;
  animation: click-fx-ripple 0.2s ease-out forwards; }
.click-fx-node::after { content: ''; position: absolute; inset: 3px; border-radius: 50%; background: #18ff6d; opacity: 0.75; }
@keyframes click-fx-ripple { from { transform: scale(0.4); opacity: 0.8; } to { transform: scale(1.6); opacity: 0; } }
</style></head><body><div class="click-fx-layer" id="layer"></div><script>
const layer = document.getElementById('layer');
setInterval(() => {
  const node = document.createElement('span');
  node.className = 'click-fx-node';
  node.style.left = `${innerWidth / 2}px`;
  node.style.top = `${innerHeight / 2}px`;
  layer.appendChild(node);
  setTimeout(() => node.remove(), 200);
}, INTERVAL);
</script></body></html>)HTML";

gboolean paint_transparent(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool native = argc == 4 && std::string_view(argv[1]) == "native";
  if (argc != 3 && !native) return 2;
  const int interval = std::atoi(argv[argc - 2]);
  const int seconds = std::atoi(argv[argc - 1]);
  if (interval <= 0 || seconds <= 0) return 2;
  // The program's own choice of renderer (framework/gtk/web_process_renderer.cc).
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(paint_transparent), nullptr);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
  GdkRectangle area{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
  gtk_window_move(GTK_WINDOW(window), area.x, area.y);
  gtk_window_set_default_size(GTK_WINDOW(window), area.width, area.height);

  std::atomic<int> playing{0};
  std::unique_ptr<velto::framework::gtk::RipplePainter> painter;
  struct Native {
    velto::framework::gtk::RipplePainter* painter;
    int x, y;
  } centre{nullptr, area.x + area.width / 2, area.y + area.height / 2};
  if (native) {
    gtk_widget_show_all(window);
    painter = std::make_unique<velto::framework::gtk::RipplePainter>(window, playing);
    centre.painter = painter.get();
    g_timeout_add(static_cast<guint>(interval), [](gpointer data) -> gboolean {
      auto* at = static_cast<Native*>(data);
      at->painter->add(at->x, at->y, 1.0);
      return G_SOURCE_CONTINUE;
    }, &centre);
  } else {
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    std::string page = kPage;
    page.replace(page.find("INTERVAL"), 8, std::to_string(interval));
    webkit_web_view_load_html(view, page.c_str(), nullptr);
    gtk_widget_show_all(window);
  }
  cairo_region_t* none = cairo_region_create();
  gtk_widget_input_shape_combine_region(window, none);
  cairo_region_destroy(none);

  g_timeout_add_seconds(static_cast<guint>(seconds), [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  painter.reset();
  return 0;
}
