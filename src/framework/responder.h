// The answer side of one command call: the page's pending call is settled exactly once, through a
// Responder, with an answer or a rejection (see invocation.h for the call itself, app.h for who
// opens calls). A responder that goes away unanswered settles the call with a rejection, so a page
// never waits forever for a call that nobody will answer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "json_record/writer.h"

namespace velto::framework {

// How one call was settled. `json` is compact JSON text in both cases: the answer's value ("null"
// for a unit answer) or the error value (a JSON string for a text error, an object for an error
// object).
struct Reply {
  bool ok = false;
  std::string json;

  friend bool operator==(const Reply&, const Reply&) = default;
};

// Receives the one Reply of a call, on the thread that settles it. An exception it throws is written
// to standard error and goes no further.
using ReplySink = std::move_only_function<void(Reply)>;

// The rejection of a name that no handler took.
std::string command_not_found_text(std::string_view name);
// The rejection of a call whose handler took it and then let its responder go unanswered (a job
// dropped when the job runtime shut down, or a handler that forgot to answer).
std::string command_unanswered_text(std::string_view name);

namespace detail {
struct Call;
}

class CallTicket;

// The rejections of an answer, or of an error value, that is not JSON text.
inline constexpr std::string_view kAnswerNotJsonText = "JSON error: the answer is not valid JSON text";
inline constexpr std::string_view kErrorNotJsonText = "JSON error: the error value is not valid JSON text";

class Responder {
 public:
  // Opens a call named `name` whose reply goes to `sink`. The ticket tells the call whether the
  // command handler took it (CallTicket::handler_returned); until then an unanswered release is
  // held back, because it means "not found" when the handler declines the name.
  static std::pair<Responder, CallTicket> open(std::string name, ReplySink sink);

  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  // Unanswered: releases the call (see the class comment and CallTicket).
  ~Responder();

  // Answers with `compact_json`, the answer's value as JSON text. Returns false, sending nothing,
  // when the call was already settled. Text that is not JSON is never sent to the page: the call is
  // rejected with "JSON error: " and the reason instead (and false is returned).
  bool resolve_json(std::string compact_json);
  // Answers with text the record writer wrote, which is JSON text without a check.
  bool resolve_written(json_record::WrittenJson value);
  // Rejects with a text error (sent as a JSON string). False when the call was already settled.
  bool reject(std::string_view text);
  // Rejects with an error value given as JSON text (an error object). Same checks as resolve_json.
  bool reject_json(std::string compact_json);
  bool reject_written(json_record::WrittenJson error);

  // True once the call was settled, by this responder or by its ticket.
  bool settled() const;

 private:
  explicit Responder(std::shared_ptr<detail::Call> call);
  bool settle(Reply reply);

  std::shared_ptr<detail::Call> call_;
};

// The framework's end of a call, kept while the command handler runs.
class CallTicket {
 public:
  CallTicket(CallTicket&&) noexcept = default;
  CallTicket& operator=(CallTicket&&) noexcept = default;
  ~CallTicket() = default;

  // Records what the handler returned. `handled` false: the call is rejected with
  // command_not_found_text unless it was already answered. `handled` true: the call stays pending
  // while its responder lives; if the responder was already released unanswered, the call is
  // rejected with command_unanswered_text.
  void handler_returned(bool handled);

 private:
  friend class Responder;
  explicit CallTicket(std::shared_ptr<detail::Call> call);

  std::shared_ptr<detail::Call> call_;
};

}  // namespace velto::framework
