// One window of the GTK adapter: a GtkWindow holding a WebKitWebView that shows one page. Created
// and owned by WebHost (web_host.h); callers use it through NativeWindow. Every operation may be
// called from any thread and runs on the GTK thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gtk/page_bridge.h"
#include "framework/gtk/web_host.h"
#include "framework/native_window.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;

namespace velto::framework::gtk {

class WebWindow : public NativeWindow, public std::enable_shared_from_this<WebWindow> {
 public:
  // GTK thread only. `on_destroyed` runs (GTK thread) once the window is gone. A `related` view
  // (null for none) lends the new one its web process. Error when the page is not one of ours.
  static std::expected<std::shared_ptr<WebWindow>, std::string> create(
      WebKitWebContext* context, WebKitWebView* related, const WindowOptions& options, PageBridgeSettings bridge,
      std::function<void(const std::string&)> on_destroyed);
  // As create, with a test's foreign schemes and page script (web_host.h) in the window's pages.
  static std::expected<std::shared_ptr<WebWindow>, std::string> create_for_test(
      WebKitWebContext* context, WebKitWebView* related, const WindowOptions& options, PageBridgeSettings bridge,
      std::function<void(const std::string&)> on_destroyed, const WebWindowTestOptions& test);
  ~WebWindow() override;

  const std::string& label() const override { return label_; }
  std::expected<void, std::string> deliver_event(std::string_view event, std::string_view payload_json) override;
  std::expected<void, std::string> deliver_events(std::string_view event,
                                                  std::span<const std::string> payloads) override;

  WindowResult show() override;
  WindowResult hide() override;
  WindowResult set_focus() override;
  WindowResult minimize() override;
  WindowResult unminimize() override;
  WindowResult close() override;
  WindowResult set_skip_taskbar(bool skip) override;
  WindowResult set_always_on_top(bool on_top) override;
  WindowResult set_focusable(bool focusable) override;
  WindowResult set_decorations(bool decorated) override;
  WindowResult set_shadow(bool shadow) override;
  WindowResult set_maximizable(bool maximizable) override;
  WindowResult set_fullscreen(bool fullscreen) override;
  WindowResult set_title(std::string_view title) override;
  WindowResult set_transparent_background() override;
  WindowResult redraw_afresh() override;
  WindowResult set_ignore_cursor_events(bool ignore) override;
  WindowResult set_position(Position position) override;
  WindowResult set_size(Size inner_size) override;
  std::expected<Position, std::string> inner_position() override;
  std::expected<Size, std::string> inner_size() override;
  std::expected<Size, std::string> outer_size() override;
  std::expected<double, std::string> scale_factor() override;
  std::expected<std::optional<Monitor>, std::string> current_monitor() override;
  std::expected<std::optional<Monitor>, std::string> primary_monitor() override;
  WindowResult set_zoom(double zoom) override;
  WindowResult start_dragging() override;
  WindowResult toggle_maximize() override;
  bool is_visible() override;
  bool ripples_playing() override { return ripples_playing_.load() > 0; }
  void hold_ripples(bool hold) override;
  std::uint64_t native_handle() override { return native_handle_.load(); }
  void on_event(EventHandler handler) override;

  // GTK thread: destroys the widgets now (the event loop is ending).
  void destroy_now();
  // GTK thread: the window's web view; null once it is destroyed.
  WebKitWebView* web_view() const;

  struct Widgets;

 private:
  struct Signals;  // the GTK signal handlers that call into the window (web_window.cc)

  // The steps of create, with the test's options (none for create itself).
  static std::expected<std::shared_ptr<WebWindow>, std::string> assemble(
      WebKitWebContext* context, WebKitWebView* related, const WindowOptions& options, PageBridgeSettings bridge,
      std::function<void(const std::string&)> on_destroyed, const WebWindowTestOptions& test);

  WebWindow(std::string label, PageBridgeSettings bridge);
  // A page's call, checked and handed to the App (GTK thread).
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  // Hands one page message, as parsed (or why not), to its command; on the GTK thread, or on a worker
  // for a long one (page_call_order.h). `sink` gets the answer, `arrived` is when the message came.
  void read_message(std::expected<PageCall, std::string> call, ReplySink sink,
                    std::chrono::steady_clock::time_point arrived);
  // Navigation policy: only our scheme (and a test's foreign schemes) may load. Answers a gboolean.
  int decide(WebKitPolicyDecision* decision, int type);
  // Hands `kind` to the event handler; its answer (true without a handler).
  bool notify(WindowEventKind kind);
  void destroyed();
  // GTK thread: tell the page its window's new inner position (when it changed) or its new inner
  // size, given in GTK's own pixels.
  void tell_page_origin();
  void tell_page_size(int width, int height);
  // Runs `op` on the GTK thread with the widgets; "window is gone" once they are destroyed.
  WindowResult on_widgets(std::function<WindowResult(Widgets&)> op);
  template <class T>
  std::expected<T, std::string> query(std::function<std::expected<T, std::string>(Widgets&)> op);
  // Draws the ripple of a ripple event's payload instead of handing it to the page.
  std::expected<void, std::string> draw_ripple(std::string_view payload_json);
  // A page's ask for its live-recording mark (kLiveMarkCommand), answered through `sink`.
  void draw_live_mark(const nlohmann::json& args, ReplySink sink);
  // GTK thread: a new document shows no mark of the old one.
  void forget_live_mark();
  // Adds the payloads of `event` to the page's waiting batch, when the page listens to it, and asks
  // for the batch's hand-over when it is the first.
  std::expected<void, std::string> hand_over(std::string_view event, std::span<const std::string_view> payloads);
  // Hands every event that waits to the page in one call (GTK thread).
  void flush_events();
  // A new document: no event is listened to, and none waits (GTK thread).
  void forget_listened_events();

  const std::string label_;
  std::atomic<std::uint64_t> native_handle_{0};
  PageBridgeSettings bridge_;
  std::unique_ptr<Widgets> widgets_;  // GTK thread only; null once destroyed
  std::mutex handler_mutex_;
  std::vector<std::shared_ptr<EventHandler>> handlers_;
  // The events sent since the last hand-over, as the page's batch text without its closing bracket;
  // empty when none waits. Events that come fast are handed over together, one call at most every
  // few milliseconds: a call of its own for each cost the web process more than the page's work.
  std::mutex events_mutex_;
  std::string waiting_events_;
  std::chrono::steady_clock::time_point next_hand_over_{};
  std::set<std::string, std::less<>> listened_events_;  // the names the page listens to
  MessageParts parts_;  // GTK thread only: where the parts of a long message go
  std::set<std::string, std::less<>> on_screen_events_;  // WindowOptions::on_screen_events; fixed
  std::atomic<bool> shown_{false};                       // GTK shows the window
  std::string ripple_event_;                             // WindowOptions::ripple_event; fixed
  std::atomic<int> ripples_playing_{0};                  // kept by the ripple painter
};

}  // namespace velto::framework::gtk
