// The command dispatcher: how one call from a page becomes a call of a command's body and one
// answer. A row of the command table (command_table.h) is built here from the command's name, the
// arguments it reads in order and its body:
//
//   command("set_current_intent", state<config::SettingsStore>("state"), arg<std::string>("intentId"))
//       .sync(config::intents::set_current_intent)
//
// The body receives the values in the same order: framework::App& for app_handle, the call's
// arrival time for arrival(), T& for state<T>, T for arg<T>, std::optional<T> for optional_arg<T>.
// It returns nothing (answered as null), a value (JsonText for one the body wrote itself), or
// std::expected of a value and an error: a text
// (rejected as a JSON string) or an ErrorObject (rejected as the object). An asynchronous body may
// be a coroutine returning framework::Task<...>. Values are written through the record module:
// compact, keys in declaration order.
#pragma once

#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "framework/app.h"
#include "framework/invocation.h"
#include "framework/job_runtime.h"
#include "json_record/record.h"

namespace velto::main {

class CommandTable;

// --- Answers ------------------------------------------------------------------------------------

// The rejection value of the commands whose errors are objects: {"error_code": code}.
struct ErrorObject {
  std::string error_code;
  bool operator==(const ErrorObject&) const = default;
};
const json_record::Schema<ErrorObject>& describe(json_record::Tag<ErrorObject>);

// An answer that its body has already written as compact JSON (the bodies of subsystems that own
// their answer's form, such as screen::list_screens); sent to the page unchanged.
struct JsonText {
  std::string text;
};

// --- Rejection texts ----------------------------------------------------------------------------

// "invalid args `{key}` for command `{name}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view name, std::string_view reason);
// "command {name} missing required key {key}"
std::string missing_key_text(std::string_view name, std::string_view key);
// "command {name} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_text(std::string_view name, std::string_view key);
// "state not managed for field `{key}` on command `{name}`"
std::string state_not_managed_text(std::string_view key, std::string_view name);
// "JSON error: {reason}"
std::string json_error_text(std::string_view reason);

// --- Arguments, in the order a row reads them ---------------------------------------------------

namespace detail {
struct AppValue {
  framework::App* app = nullptr;
};
template <class T>
struct StateValue {
  std::shared_ptr<T> state;
};
}  // namespace detail

// The application handle; never fails. The key only documents the row.
struct AppHandleArg {
  std::string_view key;
  using Value = detail::AppValue;
};
// A shared state of the App, looked up by type; `key` names it in the error when it is missing.
template <class T>
struct StateArg {
  std::string_view key;
  using Value = detail::StateValue<T>;
};
// A page argument under `key`, required.
template <class T>
struct RequiredArg {
  std::string_view key;
  using Value = T;
};
// A page argument under `key`; absent or null gives no value.
template <class T>
struct OptionalArg {
  std::string_view key;
  using Value = std::optional<T>;
};

// When the dispatcher received the call (Invocation::received_at); never fails.
struct ArrivalArg {
  using Value = std::chrono::steady_clock::time_point;
};

inline AppHandleArg app_handle(std::string_view key) { return {key}; }
inline ArrivalArg arrival() { return {}; }
template <class T>
StateArg<T> state(std::string_view key) {
  return {key};
}
template <class T>
RequiredArg<T> arg(std::string_view key) {
  return {key};
}
template <class T>
OptionalArg<T> optional_arg(std::string_view key) {
  return {key};
}

namespace detail {

// A page payload as the readers see it: the arguments as the page wrote them (read once, by the
// bridge: a key given twice reaches the reader twice) when it sent text; else the delivered value.
// Both are null for raw bytes.
struct PagePayload {
  const nlohmann::json* value = nullptr;
  const json_record::Node* written = nullptr;
};
PagePayload page_payload(const framework::Invocation& call);

// The value under `key` of a page payload, in place: null when the payload is an object without the
// key or not an object at all; the bytes error when the page sent raw bytes; the reader's "duplicate
// field" error when the key is given twice. A delivered value's node is made in `converted`.
std::expected<const json_record::Node*, std::string> page_value(const framework::Invocation& call,
                                                                const PagePayload& payload, std::string_view key,
                                                                std::optional<json_record::Node>& converted);

inline std::expected<AppValue, std::string> read_argument(const AppHandleArg&, framework::Invocation& call,
                                                          const PagePayload&) {
  return AppValue{&call.app()};
}

inline std::expected<std::chrono::steady_clock::time_point, std::string> read_argument(const ArrivalArg&,
                                                                                     framework::Invocation& call,
                                                                                     const PagePayload&) {
  return call.received_at();
}

template <class T>
std::expected<StateValue<T>, std::string> read_argument(const StateArg<T>& spec, framework::Invocation& call,
                                                        const PagePayload&) {
  auto found = call.app().template state<T>();
  if (!found) return std::unexpected(state_not_managed_text(spec.key, call.name()));
  return StateValue<T>{std::move(found)};
}

template <class T>
std::expected<T, std::string> read_argument(const RequiredArg<T>& spec, framework::Invocation& call,
                                            const PagePayload& payload) {
  std::optional<json_record::Node> converted;
  auto value = page_value(call, payload, spec.key, converted);
  if (!value) return std::unexpected(invalid_args_text(spec.key, call.name(), value.error()));
  if (*value == nullptr) {
    return std::unexpected(invalid_args_text(spec.key, call.name(), missing_key_text(call.name(), spec.key)));
  }
  auto read = json_record::read<T>(**value);
  if (!read) return std::unexpected(invalid_args_text(spec.key, call.name(), read.error().text()));
  return std::move(*read);
}

template <class T>
std::expected<std::optional<T>, std::string> read_argument(const OptionalArg<T>& spec, framework::Invocation& call,
                                                           const PagePayload& payload) {
  std::optional<json_record::Node> converted;
  auto value = page_value(call, payload, spec.key, converted);
  if (!value) return std::unexpected(invalid_args_text(spec.key, call.name(), value.error()));
  if (*value == nullptr || (*value)->is_null()) return std::optional<T>{};
  auto read = json_record::read<T>(**value);
  if (!read) return std::unexpected(invalid_args_text(spec.key, call.name(), read.error().text()));
  return std::optional<T>{std::move(*read)};
}

// Reads every argument in order; the first that fails ends the reading with its rejection text.
template <class... Specs>
std::expected<std::tuple<typename Specs::Value...>, std::string> read_arguments(framework::Invocation& call,
                                                                                 const std::tuple<Specs...>& specs) {
  std::tuple<std::optional<typename Specs::Value>...> slots;
  std::string error;
  const PagePayload payload = page_payload(call);
  auto read_one = [&](const auto& spec, auto& slot) {
    auto value = read_argument(spec, call, payload);
    if (!value) {
      error = std::move(value.error());
      return false;
    }
    slot.emplace(std::move(*value));
    return true;
  };
  const bool all_read = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (read_one(std::get<I>(specs), std::get<I>(slots)) && ...);
  }(std::index_sequence_for<Specs...>{});
  if (!all_read) return std::unexpected(std::move(error));
  return std::apply([](auto&... slot) { return std::tuple<typename Specs::Value...>(std::move(*slot)...); }, slots);
}

// What a body receives for each value read.
inline framework::App& body_argument(AppValue& value) { return *value.app; }
template <class T>
T& body_argument(StateValue<T>& value) {
  return *value.state;
}
template <class T>
T&& body_argument(T& value) {
  return std::move(value);
}

template <class Body, class Values>
decltype(auto) call_body(Body& body, Values& values) {
  return std::apply([&body](auto&... value) -> decltype(auto) { return std::invoke(body, body_argument(value)...); },
                    values);
}

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class T>
struct is_task : std::false_type {};
template <class T>
struct is_task<framework::Task<T>> : std::true_type {};

// Writes a value as the compact JSON of an answer; the writer's failure, or a string that is not
// UTF-8, becomes the text of the "JSON error: " rejection.
template <class T>
std::expected<json_record::WrittenJson, std::string> answer_text(const T& value,
                                                                std::string_view not_json = framework::kAnswerNotJsonText) {
  try {
    if (auto written = json_record::to_written_json(value)) return std::move(*written);
    return std::unexpected(std::string(not_json));
  } catch (const std::exception& error) {
    return std::unexpected(json_error_text(error.what()));
  }
}

inline void resolve_with(framework::Responder& responder, const JsonText& value) { responder.resolve_json(value.text); }

template <class T>
void resolve_with(framework::Responder& responder, const T& value) {
  auto text = answer_text(value);
  if (text) {
    responder.resolve_written(std::move(*text));
  } else {
    responder.reject(text.error());
  }
}

inline void reject_with(framework::Responder& responder, const std::string& text) { responder.reject(text); }
void reject_with(framework::Responder& responder, const ErrorObject& error);

// Settles the call with what the body returned.
template <class R>
void answer(framework::Responder& responder, R&& result) {
  using Result = std::remove_cvref_t<R>;
  if constexpr (is_expected<Result>::value) {
    if (!result) {
      reject_with(responder, result.error());
    } else if constexpr (std::is_void_v<typename Result::value_type>) {
      responder.resolve_json("null");
    } else {
      resolve_with(responder, *result);
    }
  } else {
    resolve_with(responder, result);
  }
}

// A body that throws breaks its own contract; the page still gets one answer, and the program goes on.
void reject_failed_body(framework::Invocation& call, std::string_view what);

template <class Body, class... Specs>
void run_sync(framework::Invocation& call, Body& body, const std::tuple<Specs...>& specs) {
  auto values = read_arguments(call, specs);
  if (!values) {
    call.responder().reject(values.error());
    return;
  }
  try {
    if constexpr (std::is_void_v<decltype(call_body(body, *values))>) {
      call_body(body, *values);
      call.responder().resolve_json("null");
    } else {
      answer(call.responder(), call_body(body, *values));
    }
  } catch (const std::exception& error) {
    reject_failed_body(call, error.what());
  }
}

// The job of an asynchronous command: it owns the call, the body and the row's argument list,
// all received as parameters (a coroutine's captures would die before it runs).
template <class Body, class... Specs>
framework::Task<void> run_async(framework::Invocation call, Body body, std::tuple<Specs...> specs) {
  auto values = read_arguments(call, specs);
  if (!values) {
    call.responder().reject(values.error());
    co_return;
  }
  using Returned = decltype(call_body(body, *values));
  if constexpr (is_task<std::remove_cvref_t<Returned>>::value) {
    auto job = call_body(body, *values);
    bool failed = false;
    std::string what;
    try {
      if constexpr (std::is_void_v<typename std::remove_cvref_t<Returned>::value_type>) {
        co_await std::move(job);
        call.responder().resolve_json("null");
      } else {
        auto result = co_await std::move(job);
        answer(call.responder(), std::move(result));
      }
    } catch (const std::exception& error) {
      failed = true;
      what = error.what();
    }
    if (failed) reject_failed_body(call, what);
  } else {
    run_sync(call, body, specs);
  }
}

}  // namespace detail

// --- Rows ---------------------------------------------------------------------------------------

enum class Mode { sync, async };

// One row of the command table: its name, its mode and the handler that reads the arguments, runs
// the body and answers (synchronous), or starts the job that does so (asynchronous).
struct Command {
  std::string name;
  Mode mode = Mode::sync;
  std::function<void(framework::Invocation)> handle;
};

template <class... Specs>
class CommandRow {
 public:
  CommandRow(std::string name, Specs... specs) : name_(std::move(name)), specs_(std::move(specs)...) {}

  // Runs on the thread that delivers the call (the event loop).
  template <class Body>
  Command sync(Body body) && {
    return Command{std::move(name_), Mode::sync,
                   [body = std::move(body), specs = specs_](framework::Invocation call) mutable {
                     detail::run_sync(call, body, specs);
                   }};
  }

  // Runs as a job of the App's job runtime; the dispatcher returns at once. After the runtime shut
  // down the job is dropped, and the call is rejected as unanswered.
  template <class Body>
  Command async(Body body) && {
    return Command{std::move(name_), Mode::async, [body = std::move(body), specs = specs_](framework::Invocation call) {
                     auto& jobs = call.app().jobs();
                     jobs.spawn(detail::run_async(std::move(call), body, specs));
                   }};
  }

 private:
  std::string name_;
  std::tuple<Specs...> specs_;
};

// Starts a row: the command's name and the arguments it reads, in reading order.
template <class... Specs>
CommandRow<Specs...> command(std::string name, Specs... specs) {
  return CommandRow<Specs...>(std::move(name), std::move(specs)...);
}

// --- Dispatch -----------------------------------------------------------------------------------

// Hands the call to the row whose name equals the call's name byte for byte. True when a row took
// it (a synchronous command has been answered, an asynchronous one's job started); false for any
// other name, after letting the call go, so that the framework rejects it with
// "Command {name} not found".
bool dispatch_command(const CommandTable& table, framework::Invocation call);

// Hears the name of every call once the dispatcher returned, and whether a row took it (false: the
// call is rejected with "Command {name} not found"). For start-up timing; it must return quickly.
using DispatchObserver = std::function<void(const std::string& name, bool taken)>;

// Installs the dispatcher over `table` as the App's command handler; `observe` may be empty.
void install_dispatcher(framework::App& app, std::shared_ptr<const CommandTable> table, DispatchObserver observe = {});

}  // namespace velto::main
