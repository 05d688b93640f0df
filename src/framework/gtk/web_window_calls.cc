// A page's calls to its window: the script message checked to come from one of our documents,
// its parts parsed by a worker as they come, then read (off the GTK thread when it is long, in
// arrival order either way) and handed to the framework's own commands or to the application's; the
// answer goes back on the GTK thread after the events sent before it.
#include "framework/gtk/web_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <utility>

#include "framework/app.h"
#include "framework/gtk/gtk_thread.h"
#include "framework/gtk/page_call_order.h"
#include "framework/gtk/web_window_widgets.h"
#include "json_record/node.h"
#include "logger/dispatch.h"

namespace velto::framework::gtk {
namespace {

constexpr std::string_view kLogTarget = "velto_app::webview";
constexpr std::string_view kRefusedCommandText = "Command refused: the document is not one of the application's pages";

}  // namespace

void log_window_warning(std::string_view message) {
  logger::Field fields[] = {{"message", logger::Shown{message}}};
  logger::log(logger::Level::Warn, kLogTarget, fields);
}

void WebWindow::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  const auto arrived = std::chrono::steady_clock::now();
  auto answer_now = [reply](std::string_view text, JSCValue* value) {
    std::string envelope = reply_envelope(Reply{false, nlohmann::json(std::string(text)).dump()});
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), envelope.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  };
  if (!widgets_) {
    answer_now(kGoneText, value);
    return;
  }
  const char* uri = webkit_web_view_get_uri(widgets_->view);
  if (uri == nullptr || !is_own_document(uri)) {
    log_window_warning("refused a command from a document that is not one of the application's pages: " +
                std::string(uri ? uri : "(none)"));
    answer_now(kRefusedCommandText, value);
    return;
  }
  if (!jsc_value_is_string(value)) {
    answer_now("malformed page message", value);
    return;
  }
  // Taken with its length: a C string would end at a NUL and hide what the page wrote after it. The
  // text is all the reading needs of the page's value, so it can go on off this thread.
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize length = 0;
  const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &length)) : nullptr;
  auto taken = parts_.take(data ? std::string(data, length) : std::string());
  if (bytes) g_bytes_unref(bytes);
  if (!taken) {
    answer_now(taken.error(), value);
    return;
  }
  // A message in parts is parsed on a worker while its parts come; without one, where it is read.
  if (taken->started && bridge_.order) {
    (void)bridge_.order->start_elsewhere([stream = taken->started] { stream->read(); });
  }
  if (!taken->whole && !taken->complete) {
    std::string envelope = reply_envelope(Reply{true, "null"});
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), envelope.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    return;
  }
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  ReplySink sink = [reply, context, window = weak_from_this()](Reply answer) {
    run_on_gtk_thread([reply, context, window, answer = std::move(answer)] {
      // Events sent before the answer reach the page before it, also those that wait their turn.
      if (auto self = window.lock()) self->flush_events();
      std::string envelope = reply_envelope(answer);
      JSCValue* result = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  };
  const std::size_t size = taken->whole ? taken->whole->size() : taken->complete->size();
  auto read = [window = weak_from_this(), text = std::move(taken->whole), stream = std::move(taken->complete),
               sink = std::move(sink), arrived]() mutable {
    auto self = window.lock();
    if (!self) {
      sink(Reply{false, nlohmann::json(std::string(kGoneText)).dump()});
      return;
    }
    self->read_message(text ? parse_page_message(*text) : stream->call(), std::move(sink), arrived);
  };
  if (bridge_.order) {
    bridge_.order->add(size, std::move(read));
  } else {
    read();
  }
}

void WebWindow::read_message(std::expected<PageCall, std::string> call, ReplySink sink,
                             std::chrono::steady_clock::time_point arrived) {
  const auto refuse = [&sink](std::string_view error) { sink(Reply{false, nlohmann::json(std::string(error)).dump()}); };
  if (!call) {
    refuse(call.error());
    return;
  }
  if (call->name == kListenCommand || call->name == kUnlistenCommand) {
    const nlohmann::json args = json_record::to_json(call->args);
    const auto event = args.find("event");
    if (event == args.end() || !event->is_string()) {
      refuse("the event to listen to is missing");
      return;
    }
    {
      std::lock_guard lock(events_mutex_);
      if (call->name == kListenCommand) {
        listened_events_.insert(event->get<std::string>());
      } else {
        listened_events_.erase(event->get<std::string>());
      }
    }
    sink(Reply{true, "null"});
    return;
  }
  if (call->name == kLiveMarkCommand) {
    draw_live_mark(json_record::to_json(call->args), std::move(sink));
    return;
  }
  if (is_framework_command(call->name)) {
    run_framework_command(*bridge_.app, *bridge_.info, call->name, json_record::to_json(call->args), label_,
                          std::move(sink));
  } else {
    bridge_.app->invoke(call->name, Payload(std::move(call->args)), label_, std::move(sink), arrived);
  }
}

}  // namespace velto::framework::gtk
