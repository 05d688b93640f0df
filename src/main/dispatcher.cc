/*
 * Finds the table row for a page's call and hands the call over, and holds the non-template
 * helpers that the argument readers and answer writers in dispatcher.h share. For each call the
 * payload is looked at once, then page_value runs for each page argument in the row's order. Its
 * errors are bare reasons, which the readers wrap with invalid_args_text before rejecting. The
 * call is moved from step to step, so a step that has passed it on must not use it again.
 */
#include "main/dispatcher.h"

#include <cstdio>

#include "main/command_table.h"

namespace velto::main {

const json_record::Schema<ErrorObject>& describe(json_record::Tag<ErrorObject>) {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const auto schema = json_record::Schema<ErrorObject>("ErrorObject").required("error_code", &ErrorObject::error_code);
  return schema;
}

std::string invalid_args_text(std::string_view key, std::string_view name, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(name).append("`: ").append(reason);
  return text;
}

std::string missing_key_text(std::string_view name, std::string_view key) {
  std::string text = "command ";
  text.append(name).append(" missing required key ").append(key);
  return text;
}

std::string bytes_payload_text(std::string_view name, std::string_view key) {
  std::string text = "command ";
  text.append(name).append(" expected a value for key ").append(key).append(" but the IPC call used a bytes payload");
  return text;
}

std::string state_not_managed_text(std::string_view key, std::string_view name) {
  std::string text = "state not managed for field `";
  text.append(key).append("` on command `").append(name).append("`");
  return text;
}

std::string json_error_text(std::string_view reason) {
  std::string text = "JSON error: ";
  text.append(reason);
  return text;
}

namespace detail {

PagePayload page_payload(const framework::Invocation& call) {
  // Not call.json(): that would build a JSON value of the whole written request for nothing.
  return PagePayload{std::get_if<nlohmann::json>(&call.payload()), call.written()};
}

std::expected<const json_record::Node*, std::string> page_value(const framework::Invocation& call,
                                                                const PagePayload& payload, std::string_view key,
                                                                std::optional<json_record::Node>& converted) {
  if (payload.written) {
    // A payload such as [1] counts as lacking the key: a required argument is then rejected as
    // missing, an optional one reads as no value.
    if (payload.written->kind != json_record::Node::Kind::object) return nullptr;
    const json_record::Node* found = nullptr;
    // The scan goes on past a match to catch a repeat: {"a":1,"a":2} fails when "a" is read, but a
    // row that never reads "a" does not notice.
    for (const auto& member : payload.written->members) {
      if (member.key != key) continue;
      if (found) return std::unexpected(json_record::duplicate_field(key, json_record::no_offset).text());
      found = &member.value;
    }
    return found;
  }
  // Raw bytes fail even an optional argument, because this is an error and not an absent key.
  if (!payload.value) return std::unexpected(bytes_payload_text(call.name(), key));
  if (!payload.value->is_object()) return nullptr;
  auto found = payload.value->find(std::string(key));
  if (found == payload.value->end()) return nullptr;
  auto node = json_record::to_node(*found);
  if (!node) return std::unexpected(node.error().text());
  // The result points into the caller's `converted`, which must therefore outlive the reading of
  // the value.
  converted = std::move(*node);
  return &*converted;
}

void reject_with(framework::Responder& responder, const ErrorObject& error) {
  // Writing the error can itself fail, for example on an error_code that is not UTF-8; the page
  // then gets a plain text instead of the object.
  auto text = answer_text(error, framework::kErrorNotJsonText);
  if (text) {
    responder.reject_written(std::move(*text));
  } else {
    responder.reject(text.error());
  }
}

void reject_failed_body(framework::Invocation& call, std::string_view what) {
  // The precision bounds the print, since a string_view need not end in a null byte.
  std::fprintf(stderr, "[Backend] command %s failed: %.*s\n", call.name().c_str(), static_cast<int>(what.size()),
               what.data());
  std::string text = "command ";
  text.append(call.name()).append(" failed: ").append(what);
  call.responder().reject(text);
}

}  // namespace detail

bool dispatch_command(const CommandTable& table, framework::Invocation call) {
  const Command* row = table.find(call.name());
  if (row == nullptr) return false;
  row->handle(std::move(call));
  return true;
}

void install_dispatcher(framework::App& app, std::shared_ptr<const CommandTable> table, DispatchObserver observe) {
  // Calling an empty std::function would throw, so this case gets a handler that never calls the
  // observer.
  if (!observe) {
    app.set_command_handler(
        [table = std::move(table)](framework::Invocation call) { return dispatch_command(*table, std::move(call)); });
    return;
  }
  app.set_command_handler([table = std::move(table), observe = std::move(observe)](framework::Invocation call) {
    // Copied first, because the next line moves the call away.
    std::string name = call.name();
    bool taken = dispatch_command(*table, std::move(call));
    // A true `taken` does not mean success: a call rejected for bad arguments counts too, and an
    // asynchronous job may still be running.
    observe(name, taken);
    return taken;
  });
}

}  // namespace velto::main
