/*
 * Routes events out to window pages and in-process listeners, and command calls in to one handler.
 * Shared members are guarded by separate mutexes, held just long enough to read or change them:
 * the host, listeners and handlers are copied out and called after unlocking, so a callback may
 * re-enter the App. An event passes a check, then goes to the windows, then to the listeners. A
 * command gets a responder and a ticket, and the ticket is told last whether the handler took the
 * call.
 */
#include "framework/app.h"

#include <cstdio>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "framework/exception_text.h"

namespace velto::framework {

namespace {

std::expected<void, std::string> check_event_name(std::string_view event) {
  if (!valid_event_name(event)) {
    return std::unexpected("invalid event name \"" + std::string(event) +
                           "\": only letters, digits and -/:_. are allowed");
  }
  return {};
}

std::expected<void, std::string> check_event(std::string_view event, std::string_view payload_json) {
  // Both go into a script evaluated in the page; only a plain name and JSON text may get there.
  if (auto named = check_event_name(event); !named) return named;
  if (!nlohmann::json::accept(payload_json)) {
    return std::unexpected("the payload of event " + std::string(event) + " is not JSON text");
  }
  return {};
}

// Folds one window's outcome into the result so far: a later failure never replaces an earlier
// one, and delivery goes on either way.
void keep_first_error(std::expected<void, std::string>& first, const Window& window,
                      const std::expected<void, std::string>& delivered) {
  if (first && !delivered) first = std::unexpected("window " + window.label() + ": " + delivered.error());
}

}  // namespace

bool valid_event_name(std::string_view event) {
  if (event.empty()) return false;
  for (char c : event) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

App::App(AppOptions options) : identifier_(std::move(options.identifier)), jobs_(options.jobs) {}

App::~App() { jobs_.shutdown(); }

bool App::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  // A null state is refused so that nullptr from state_erased can only mean that the type was
  // never added.
  if (!state) return false;
  std::lock_guard lock(states_mutex_);
  return states_.try_emplace(type, std::move(state)).second;
}

std::shared_ptr<void> App::state_erased(std::type_index type) const {
  std::lock_guard lock(states_mutex_);
  auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second;
}

void App::set_window_host(std::shared_ptr<WindowHost> host) {
  std::lock_guard lock(host_mutex_);
  host_ = std::move(host);
}

// Returns a copy, so the host stays alive for the caller's use even if set_window_host replaces it
// meanwhile.
std::shared_ptr<WindowHost> App::host() const {
  std::lock_guard lock(host_mutex_);
  return host_;
}

std::shared_ptr<Window> App::window(std::string_view label) const {
  auto h = host();
  return h ? h->find(label) : nullptr;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
  auto h = host();
  return h ? h->list() : std::vector<std::shared_ptr<Window>>{};
}

std::expected<void, std::string> App::emit(std::string_view event, std::string_view payload_json) {
  auto checked = check_event(event, payload_json);
  if (!checked) return checked;
  std::expected<void, std::string> result;
  for (const auto& window : windows()) {
    if (window) keep_first_error(result, *window, window->deliver_event(event, payload_json));
  }
  // Listeners are told even when a window failed; only a failed check keeps the event from them.
  notify_listeners(event, payload_json);
  return result;
}

std::expected<void, std::string> App::emit_all(std::string_view event, std::span<const std::string> payloads) {
  std::expected<void, std::string> result;
  std::vector<std::string> valid_ones;  // only when some payload is refused
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    auto valid = check_event(event, payloads[i]);
    // Until a refusal nothing is copied. For {A, bad, C, bad}: at i = 1 the error is stored and
    // valid_ones becomes {A}, at i = 2 C is appended, at i = 3 the first error stays. A bad event
    // name refuses each payload, so valid_ones ends empty.
    if (valid && !result) valid_ones.push_back(payloads[i]);
    if (valid || !result) continue;
    result = std::move(valid);
    valid_ones.assign(payloads.begin(), payloads.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Chosen before the next line moves result away. It views either the caller's payloads or the
  // local valid_ones, which outlives the call.
  const std::span<const std::string> checked = result ? payloads : std::span<const std::string>(valid_ones);
  return deliver_all(event, checked, std::move(result));
}

std::expected<void, std::string> App::emit_all_written(std::string_view event,
                                                       std::span<const std::string> payloads) {
  // Payloads go out unparsed here, so the caller must pass valid JSON text.
  auto named = check_event_name(event);
  if (!named) return named;
  return deliver_all(event, payloads, {});
}

std::expected<void, std::string> App::deliver_all(std::string_view event, std::span<const std::string> payloads,
                                                  std::expected<void, std::string> result) {
  // With nothing left to send, no window is called, and an error from refused payloads still goes
  // back.
  if (payloads.empty()) return result;
  for (const auto& window : windows()) {
    if (window) keep_first_error(result, *window, window->deliver_events(event, payloads));
  }
  for (const auto& payload : payloads) notify_listeners(event, payload);
  return result;
}

std::expected<void, std::string> App::emit_to(std::string_view label, std::string_view event,
                                               std::string_view payload_json) {
  auto checked = check_event(event, payload_json);
  if (!checked) return checked;
  std::expected<void, std::string> result;
  // An unknown label is no error: the listeners still get the event.
  if (auto target = window(label)) keep_first_error(result, *target, target->deliver_event(event, payload_json));
  notify_listeners(event, payload_json);
  return result;
}

void App::notify_listeners(std::string_view event, std::string_view payload_json) {
  // Holds copies of the shared pointers, so a listener may call listen or unlisten without
  // deadlock, and one removed during the loop stays alive until it is called.
  std::vector<std::shared_ptr<EventListener>> matching;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& listener : listeners_) {
      if (listener.event == event) matching.push_back(listener.call);
    }
  }
  const Event delivered{event, payload_json};
  for (const auto& call : matching) {
    try {
      (*call)(delivered);
    } catch (...) {
      std::fprintf(stderr, "[Framework] listener of %.*s failed: %s\n", static_cast<int>(event.size()), event.data(),
                   exception_text(std::current_exception()).c_str());
    }
  }
}

ListenerId App::listen(std::string event, EventListener listener) {
  std::lock_guard lock(listeners_mutex_);
  // Ids count up from 1 under the lock and are not reused after unlisten.
  ListenerId id = next_listener_++;
  listeners_.push_back(Listener{id, std::move(event), std::make_shared<EventListener>(std::move(listener))});
  return id;
}

bool App::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->id == id) {
      listeners_.erase(it);
      return true;
    }
  }
  return false;
}

void App::set_command_handler(CommandHandler handler) {
  auto shared = std::make_shared<const CommandHandler>(std::move(handler));
  std::lock_guard lock(handler_mutex_);
  command_handler_ = std::move(shared);
}

void App::invoke(std::string name, Payload payload, std::string window_label, ReplySink sink,
                 std::optional<std::chrono::steady_clock::time_point> received_at) {
  auto [responder, ticket] = Responder::open(name, std::move(sink));
  std::shared_ptr<const CommandHandler> handler;
  {
    std::lock_guard lock(handler_mutex_);
    handler = command_handler_;
  }
  bool handled = false;
  if (handler && *handler) {
    try {
      handled = (*handler)(Invocation(*this, name, std::move(payload), std::move(window_label), std::move(responder),
                                      received_at));
    } catch (...) {
      // The invocation is gone with the unwinding; its call is rejected as unanswered.
      std::fprintf(stderr, "[Framework] command %s failed: %s\n", name.c_str(),
                   exception_text(std::current_exception()).c_str());
      // Counts as handled, or the caller would be told that the command was not found.
      handled = true;
    }
  }
  ticket.handler_returned(handled);
}

std::future<Reply> App::invoke(std::string name, Payload payload, std::string window_label) {
  std::promise<Reply> promise;
  auto future = promise.get_future();
  // A promise can only be moved, so the sink alone holds it. set_value may succeed once, which
  // fits the one Reply per call; a sink destroyed unused would leave the future with a broken
  // promise error.
  invoke(std::move(name), std::move(payload), std::move(window_label),
         [promise = std::move(promise)](Reply reply) mutable { promise.set_value(std::move(reply)); });
  return future;
}

void App::set_exit_handler(std::function<void(int)> handler) {
  std::lock_guard lock(exit_mutex_);
  exit_handler_ = std::move(handler);
}

void App::exit(int code) {
  std::function<void(int)> handler;
  int kept;
  {
    std::lock_guard lock(exit_mutex_);
    // After exit(3), a later exit(0) keeps 3, and the handler gets 3 again.
    if (!exit_code_) exit_code_ = code;
    kept = *exit_code_;
    handler = exit_handler_;
  }
  // Called unlocked, so the handler may ask for exit_code(). With no handler installed the code is
  // only kept, and installing one later does not call it.
  if (handler) handler(kept);
}

std::optional<int> App::exit_code() const {
  std::lock_guard lock(exit_mutex_);
  return exit_code_;
}

}  // namespace velto::framework
