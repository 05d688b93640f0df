// The windows of the application as the core sees them: a Window shows one page, and a WindowHost
// owns the windows and finds them by label. The GTK adapter (framework/gtk) implements both; the
// App (app.h) reaches windows only through them, so the core runs without a display.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto::framework {

class Window {
 public:
  virtual ~Window() = default;

  // The label by which the pages and the back end address the window ("new", "fx_overlay").
  virtual const std::string& label() const = 0;

  // Hands the event `event` with its payload (compact JSON text, already checked to be JSON) to the
  // window's page. A page that does not listen simply misses it. Returns the host's error text when
  // the page cannot be reached. May be called from any thread.
  virtual std::expected<void, std::string> deliver_event(std::string_view event, std::string_view payload_json) = 0;

  // The same for several payloads of one event, in order; a page may be handed them in one piece.
  virtual std::expected<void, std::string> deliver_events(std::string_view event,
                                                          std::span<const std::string> payloads) {
    for (const auto& payload : payloads) {
      if (auto delivered = deliver_event(event, payload); !delivered) return delivered;
    }
    return {};
  }
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // The window with exactly this label, or nullptr when there is none. Any thread.
  virtual std::shared_ptr<Window> find(std::string_view label) = 0;

  // Every window that exists at this moment, in the order they were created. Any thread.
  virtual std::vector<std::shared_ptr<Window>> list() = 0;
};

}  // namespace velto::framework
