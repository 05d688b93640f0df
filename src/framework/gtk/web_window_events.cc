// The hand-over of events to a WebWindow's page, and of the window's own events to its handlers.
// Events for the page wait in one batch, handed over in one call at most every few milliseconds;
// a ripple event goes to the window's ripple painter instead (web_window_repaint.cc).
#include "framework/gtk/web_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <vector>

#include "framework/gtk/gtk_thread.h"
#include "framework/gtk/web_window_widgets.h"

namespace velto::framework::gtk {
namespace {

// The least time between two hand-overs of events to a page: a frame at 60 Hz, as often as a page
// shows anything. Each hand-over costs both processes a call whatever it carries, and a recording
// streams events every millisecond. The first event after a quiet spell goes at once.
constexpr auto kEventSpacing = std::chrono::milliseconds(16);

// A GVariant string must be UTF-8; text that is not (it should never come) is mended rather than lost.
GVariant* utf8_variant(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return g_variant_new_string(text.c_str());
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  return g_variant_new_take_string(valid);
}

}  // namespace

std::expected<void, std::string> WebWindow::deliver_event(std::string_view event, std::string_view payload_json) {
  if (!ripple_event_.empty() && event == ripple_event_) {
    if (!gtk_loop_open()) return std::unexpected(std::string("the event loop has ended"));
    return draw_ripple(payload_json);
  }
  const std::string_view payloads[] = {payload_json};
  return hand_over(event, payloads);
}

std::expected<void, std::string> WebWindow::deliver_events(std::string_view event,
                                                           std::span<const std::string> payloads) {
  if (!ripple_event_.empty() && event == ripple_event_) return Window::deliver_events(event, payloads);
  std::vector<std::string_view> views(payloads.begin(), payloads.end());
  return hand_over(event, views);
}

std::expected<void, std::string> WebWindow::hand_over(std::string_view event,
                                                      std::span<const std::string_view> payloads) {
  if (!gtk_loop_open()) return std::unexpected(std::string("the event loop has ended"));
  if (payloads.empty()) return {};
  bool first = false;
  std::chrono::milliseconds wait{0};
  {
    std::lock_guard lock(events_mutex_);
    if (!listened_events_.contains(event)) return {};
    if (!shown_.load() && on_screen_events_.contains(event)) return {};
    first = waiting_events_.empty();
    for (std::string_view payload : payloads) append_event(waiting_events_, event, payload);
    const auto now = std::chrono::steady_clock::now();
    if (first && next_hand_over_ > now) wait = std::chrono::ceil<std::chrono::milliseconds>(next_hand_over_ - now);
  }
  // The first event of a batch asks for the hand-over; the ones sent before it runs join it.
  if (!first) return {};
  if (wait.count() == 0) {
    run_on_gtk_thread([self = shared_from_this()] { self->flush_events(); });
  } else {
    // The default context is the GTK thread's, so the timer fires there.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
        +[](gpointer data) -> gboolean {
          if (auto self = static_cast<std::weak_ptr<WebWindow>*>(data)->lock()) self->flush_events();
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<WebWindow>(weak_from_this()),
        +[](gpointer data) { delete static_cast<std::weak_ptr<WebWindow>*>(data); });
  }
  return {};
}

void WebWindow::tell_page_origin() {
  if (!widgets_ || !widgets_->gdk()) return;
  int x = 0;
  int y = 0;
  gdk_window_get_origin(widgets_->gdk(), &x, &y);
  const Position origin{x * widgets_->scale(), y * widgets_->scale()};
  auto& last = widgets_->origin;
  if (last && last->x == origin.x && last->y == origin.y) return;
  last = origin;
  (void)deliver_event(kWindowMovedEvent,
                      "{\"x\":" + std::to_string(origin.x) + ",\"y\":" + std::to_string(origin.y) + "}");
}

void WebWindow::tell_page_size(int width, int height) {
  const int scale = widgets_->scale();
  (void)deliver_event(kWindowResizedEvent, "{\"width\":" + std::to_string(width * scale) +
                                               ",\"height\":" + std::to_string(height * scale) + "}");
}

void WebWindow::forget_listened_events() {
  std::lock_guard lock(events_mutex_);
  listened_events_.clear();
  waiting_events_.clear();
}

void WebWindow::flush_events() {
  std::string batch;
  {
    std::lock_guard lock(events_mutex_);
    batch.swap(waiting_events_);
    if (!batch.empty()) next_hand_over_ = std::chrono::steady_clock::now() + kEventSpacing;
  }
  if (batch.empty() || !widgets_) return;
  batch += ']';
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "batch", utf8_variant(batch));
  webkit_web_view_call_async_javascript_function(widgets_->view, kDispatchBody.data(),
                                                 static_cast<gssize>(kDispatchBody.size()),
                                                 g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

bool WebWindow::notify(WindowEventKind kind) {
  std::vector<std::shared_ptr<EventHandler>> handlers;
  {
    std::lock_guard lock(handler_mutex_);
    handlers = handlers_;
  }
  bool proceed = true;
  for (auto& handler : handlers) proceed = (*handler)(kind) && proceed;
  return proceed;
}

void WebWindow::on_event(EventHandler handler) {
  if (!handler) return;
  std::lock_guard lock(handler_mutex_);
  handlers_.push_back(std::make_shared<EventHandler>(std::move(handler)));
}

}  // namespace velto::framework::gtk
