#include "framework/responder.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "framework/exception_text.h"

namespace velto::framework {

namespace detail {

// Shared by the responder and the ticket of one call. The sink is taken out under the lock and
// called outside it, so a sink may do anything, including opening another call.
struct Call {
  enum class Handler { running, handled, declined };

  std::mutex mutex;
  std::string name;
  ReplySink sink;
  Handler handler = Handler::running;
  bool released = false;  // the responder went away unanswered
  bool settled = false;

  // Marks the call settled and hands back the sink when it was not settled yet. Caller holds mutex.
  std::optional<ReplySink> take_sink_locked() {
    if (settled) return std::nullopt;
    settled = true;
    return std::move(sink);
  }
};

}  // namespace detail

namespace {

void deliver(std::optional<ReplySink> sink, Reply reply) {
  if (!sink || !*sink) return;
  try {
    (*sink)(std::move(reply));
  } catch (...) {
    std::fprintf(stderr, "[Framework] delivering a reply failed: %s\n", exception_text(std::current_exception()).c_str());
  }
}

// Invalid UTF-8 in a text (a system message, a name as received) is replaced rather than thrown on:
// the page still gets its rejection.
Reply rejection(std::string_view text) {
  return Reply{false, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string command_unanswered_text(std::string_view name) {
  return "Command " + std::string(name) + " ended without an answer";
}

std::pair<Responder, CallTicket> Responder::open(std::string name, ReplySink sink) {
  auto call = std::make_shared<detail::Call>();
  call->name = std::move(name);
  call->sink = std::move(sink);
  return {Responder(call), CallTicket(call)};
}

Responder::Responder(std::shared_ptr<detail::Call> call) : call_(std::move(call)) {}
Responder::Responder(Responder&&) noexcept = default;

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    Responder dropped(std::move(*this));  // releases the call this one held
    call_ = std::move(other.call_);
  }
  return *this;
}

Responder::~Responder() {
  if (!call_) return;
  std::optional<ReplySink> sink;
  std::string text;
  {
    std::lock_guard lock(call_->mutex);
    if (call_->settled) return;
    switch (call_->handler) {
      case detail::Call::Handler::running:
        // Whether this means "not found" or "dropped" is known only when the handler returns.
        call_->released = true;
        return;
      case detail::Call::Handler::handled:
        text = command_unanswered_text(call_->name);
        break;
      case detail::Call::Handler::declined:
        text = command_not_found_text(call_->name);
        break;
    }
    sink = call_->take_sink_locked();
  }
  deliver(std::move(sink), rejection(text));
}

bool Responder::settle(Reply reply) {
  if (!call_) return false;
  std::optional<ReplySink> sink;
  {
    std::lock_guard lock(call_->mutex);
    sink = call_->take_sink_locked();
  }
  if (!sink) return false;
  deliver(std::move(sink), std::move(reply));
  return true;
}

bool Responder::resolve_json(std::string compact_json) {
  // The adapter places this text into the page's script; anything but JSON must never get there.
  if (!nlohmann::json::accept(compact_json)) {
    settle(rejection(kAnswerNotJsonText));
    return false;
  }
  return settle(Reply{true, std::move(compact_json)});
}

bool Responder::resolve_written(json_record::WrittenJson value) {
  return settle(Reply{true, std::move(value).take()});
}

bool Responder::reject(std::string_view text) { return settle(rejection(text)); }

bool Responder::reject_json(std::string compact_json) {
  if (!nlohmann::json::accept(compact_json)) {
    settle(rejection(kErrorNotJsonText));
    return false;
  }
  return settle(Reply{false, std::move(compact_json)});
}

bool Responder::reject_written(json_record::WrittenJson error) { return settle(Reply{false, std::move(error).take()}); }

bool Responder::settled() const {
  if (!call_) return true;
  std::lock_guard lock(call_->mutex);
  return call_->settled;
}

CallTicket::CallTicket(std::shared_ptr<detail::Call> call) : call_(std::move(call)) {}

void CallTicket::handler_returned(bool handled) {
  if (!call_) return;
  std::optional<ReplySink> sink;
  std::string text;
  {
    std::lock_guard lock(call_->mutex);
    if (call_->handler != detail::Call::Handler::running) return;
    call_->handler = handled ? detail::Call::Handler::handled : detail::Call::Handler::declined;
    if (call_->settled) return;
    if (!handled) {
      text = command_not_found_text(call_->name);
    } else if (call_->released) {
      text = command_unanswered_text(call_->name);
    } else {
      return;  // a job holds the responder and answers later
    }
    sink = call_->take_sink_locked();
  }
  deliver(std::move(sink), rejection(text));
}

}  // namespace velto::framework
