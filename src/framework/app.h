// The application as the back end sees it: shared states looked up by type, windows looked up by
// label through the WindowHost (window.h), named events to the pages and to in-process listeners,
// command calls from the pages (invocation.h), the job runtime (job_runtime.h), the application's
// folders (paths.h) and the exit request. The GTK adapter (framework/gtk) supplies the windows and
// the event loop; everything here works without a display.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/event_emitter.h"
#include "framework/invocation.h"
#include "framework/job_runtime.h"
#include "framework/paths.h"
#include "framework/responder.h"
#include "framework/window.h"

namespace velto::framework {

// An event as an in-process listener receives it; both views live only during the call.
struct Event {
  std::string_view name;
  std::string_view payload_json;
};

using ListenerId = std::uint64_t;
using EventListener = std::function<void(const Event&)>;

struct AppOptions {
  std::string identifier;  // reverse-DNS application identifier: names the folders of paths()
  JobRuntime::Options jobs;
};

class App final : public EventEmitter {
 public:
  explicit App(AppOptions options);
  // Shuts the job runtime down first, so that no job outlives what it uses of the App.
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::string& identifier() const { return identifier_; }

  // --- Managed states: one object per type, kept for the life of the App. -----------------------

  // Adds `state` under its type. False, leaving the existing state in place, when a state of that
  // type is already managed (or `state` is null).
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    return manage_erased(typeid(std::remove_cv_t<T>), std::move(state));
  }
  // The state of type T, or nullptr when none was added. Any thread.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(typeid(std::remove_cv_t<T>)));
  }

  // --- Windows ----------------------------------------------------------------------------------

  // Installs the host of the windows (the GTK adapter; a fake in tests). Without one the App has no
  // windows and events reach only in-process listeners.
  void set_window_host(std::shared_ptr<WindowHost> host);
  // The window with this label, or nullptr when it does not exist.
  std::shared_ptr<Window> window(std::string_view label) const;
  // Every window that exists now.
  std::vector<std::shared_ptr<Window>> windows() const;

  // --- Events -----------------------------------------------------------------------------------

  // Sends `event` to the page of every window that exists now, in the host's order, then to the
  // in-process listeners of that name in the order they were added. `payload_json` must be JSON
  // text and `event` a name of letters, digits and "-/:_."; otherwise nothing is sent and the error
  // says why. A page that cannot be reached does not stop delivery to the others; the first such
  // error is returned. Listeners run on the calling thread, outside every lock of the App.
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override;
  // Each page is handed the payloads together, the listeners get them one by one; a payload that is
  // not JSON is refused alone.
  std::expected<void, std::string> emit_all(std::string_view event, std::span<const std::string> payloads) override;
  // As emit_all; only the event's name is checked.
  std::expected<void, std::string> emit_all_written(std::string_view event,
                                                    std::span<const std::string> payloads) override;
  // As emit, but to the page of the window `label` alone (no page when it does not exist), then to
  // the listeners, which hear every event of their name whatever its target.
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           std::string_view payload_json);
  // Adds a listener of `event`. Any thread.
  ListenerId listen(std::string event, EventListener listener);
  // Removes a listener; false when the id is unknown. A delivery already under way on another
  // thread may still reach it once.
  bool unlisten(ListenerId id);

  // --- Commands ---------------------------------------------------------------------------------

  // Installs the handler of every command call (the dispatcher). Set once, before the first call.
  void set_command_handler(CommandHandler handler);
  // Delivers one call from the page of window `window_label` to the handler; `sink` receives its
  // one Reply, perhaps later and from another thread. A name the handler declines (or any name
  // while no handler is installed) is rejected with "Command {name} not found". `received_at` is when
  // the call arrived, for a call read some time after (now when absent).
  void invoke(std::string name, Payload payload, std::string window_label, ReplySink sink,
              std::optional<std::chrono::steady_clock::time_point> received_at = std::nullopt);
  // The same, with the Reply as a future (for tests and in-process callers).
  std::future<Reply> invoke(std::string name, Payload payload, std::string window_label);

  // --- Jobs, folders and exit -------------------------------------------------------------------

  JobRuntime& jobs() { return jobs_; }
  // The application's folders, from the environment as it is now.
  PathResolver path() const { return PathResolver::from_process(identifier_); }

  // The seam through which the event loop ends: the GTK adapter installs a handler that quits its
  // loop. Called with the exit code on every exit request, on the requesting thread.
  void set_exit_handler(std::function<void(int)> handler);
  // Asks the application to end with `code`. The first request's code is the one kept.
  void exit(int code);
  // The kept exit code, once exit was requested.
  std::optional<int> exit_code() const;

  // Ends the job runtime (JobRuntime::shutdown). Returns the number of blocking jobs left running.
  std::size_t shutdown(std::chrono::milliseconds grace = JobRuntime::kDefaultGrace) { return jobs_.shutdown(grace); }

 private:
  struct Listener {
    ListenerId id;
    std::string event;
    std::shared_ptr<EventListener> call;
  };

  bool manage_erased(std::type_index type, std::shared_ptr<void> state);
  std::shared_ptr<void> state_erased(std::type_index type) const;
  std::shared_ptr<WindowHost> host() const;
  void notify_listeners(std::string_view event, std::string_view payload_json);
  std::expected<void, std::string> deliver_all(std::string_view event, std::span<const std::string> payloads,
                                               std::expected<void, std::string> result);

  const std::string identifier_;

  mutable std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;

  mutable std::mutex host_mutex_;
  std::shared_ptr<WindowHost> host_;

  std::mutex listeners_mutex_;
  ListenerId next_listener_ = 1;
  std::vector<Listener> listeners_;

  mutable std::mutex handler_mutex_;
  std::shared_ptr<const CommandHandler> command_handler_;

  mutable std::mutex exit_mutex_;
  std::function<void(int)> exit_handler_;
  std::optional<int> exit_code_;

  JobRuntime jobs_;  // last: destroyed first, before anything a job may use
};

// The check emit applies to event names: non-empty, letters, digits and "-/:_." only.
bool valid_event_name(std::string_view event);

}  // namespace velto::framework
