/*
 * Turns the hook events of a recording into recorded events and ends the recording with one
 * result. run_event_consumer takes batches from the channel; handle_input filters each input event
 * and may retarget the session, convert_hook_event describes its window, and append_event stores
 * it and queues it for the pages. The recorder's lock guards the session while an event is
 * handled. finish_recording claims the result, stops the hooks, waits for the consumer to drain
 * the channel, then takes the events and sets the recorder idle. It must not hold the lock while
 * it waits, because the consumer needs it.
 */
#include "recording/consumer.h"

#include <chrono>
#include <cstdio>
#include <span>
#include <vector>

#include "framework/native_window.h"
#include "logger/dispatch.h"
#include "json_record/error.h"
#include "recording/shared_answers.h"
#include "trace/trace_log.h"
#include "trace/trace_sink.h"
#include "window_guard/selector_text.h"

namespace velto::recording {
namespace {

using namespace std::chrono_literals;

// The consumer keeps up within milliseconds; the bound is for a machine so loaded that it does not.
constexpr std::chrono::milliseconds kDrainBound = 10000ms;
// How long a batch of hook events may gather once the first came: a stream of input wakes the
// consumer, and reaches each page in one message, about ten times a second instead of once per
// event. Each message costs the web process a script run and its share of the web view's own work
// whatever it holds, a good part of its time at twenty a second; nothing the user sees follows the
// events closer than this, and a stop ends the gathering at once.
constexpr std::chrono::milliseconds kGather = 100ms;
// ExeNames::of empties its whole cache on reaching this size, so the cache holds at most this many
// entries.
constexpr std::size_t kExeNamesKept = 256;
// Counted in UTF-16 units, not bytes or characters: a character above U+FFFF takes two.
constexpr std::size_t kTextUnits = 255;
constexpr std::size_t kPathUnits = 1023;

template <class... T>
constexpr bool is_any(const HookEvent& event) {
  return (std::holds_alternative<T>(event) || ...);
}

// Null for anything but the three mouse events. Callers that dereference the result must have
// ruled out the other kinds first.
const HookMouseFields* mouse_fields(const HookEvent& event) {
  if (auto* e = std::get_if<HookMouseDown>(&event)) return e;
  if (auto* e = std::get_if<HookMouseUp>(&event)) return e;
  if (auto* e = std::get_if<HookMouseMove>(&event)) return e;
  return nullptr;
}

// The release of a button is what gets recorded as the click; the press has its own type. Events
// that are neither mouse nor key give an empty type.
std::string_view event_type_of(const HookEvent& event) {
  if (std::holds_alternative<HookMouseDown>(event)) return kMouseDown;
  if (std::holds_alternative<HookMouseUp>(event)) return kMouseClick;
  if (std::holds_alternative<HookMouseMove>(event)) return kMouseMove;
  if (auto* key = std::get_if<HookKey>(&event)) return key->is_down ? kKeyDown : kKeyUp;
  return "";
}

// Names only the keys listed here. For others the name stays unset and key_code still identifies
// the key.
std::optional<std::string> key_name(std::uint32_t vk) {
  switch (vk) {
    case 8: return "Backspace";
    case 9: return "Tab";
    case 13: return "Enter";
    case 27: return "Escape";
    case 37: return "ArrowLeft";
    case 38: return "ArrowUp";
    case 39: return "ArrowRight";
    case 40: return "ArrowDown";
    default: return std::nullopt;
  }
}

// Two hex digits at least, so 13 becomes vk_0d. The longest text, vk_ and eight digits, fits the
// buffer with its terminator.
std::string key_code(std::uint32_t vk) {
  char text[16];
  std::snprintf(text, sizeof text, "vk_%02x", vk);
  return text;
}

// Zero stands for an unknown window or process in the hook events, and the record shows that as
// null.
nlohmann::json number_or_null(std::uint64_t value) { return value == 0 ? nlohmann::json() : nlohmann::json(value); }

std::int64_t clamp_i32(std::int64_t value) {
  return std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX);
}

// The window handle and pid are those the event itself carried, while the details may describe the
// target instead. An event without a window can therefore have a null window_hwnd next to a class
// and title.
void add_window_keys(nlohmann::json& data, std::uint64_t event_window, std::uint32_t event_pid,
                     const WindowDetails& details) {
  data["source"] = "hook";
  data["window_hwnd"] = number_or_null(event_window);
  data["window_pid"] = number_or_null(event_pid);
  data["window_exe"] = text_or_null(details.exe);
  data["window_class"] = text_or_null(details.class_name);
  data["window_title"] = text_or_null(details.title);
}

// --- Log events ---------------------------------------------------------------------------------

void log_fields(std::vector<logger::Field> fields, std::string_view message) {
  fields.push_back({"message", logger::Shown{message}});
  logger::log(logger::Level::Info, kLogTarget, fields);
}

void log_filtered_app_window(const RecordingSessionState& s, std::string_view type, std::uint64_t window,
                             std::uint32_t pid) {
  // Tested before the fields are built, so a disabled log level costs no more than this check.
  if (!logger::enabled(logger::Level::Info, kLogTarget)) return;
  log_fields({{"event", logger::Text{"recording_event_filtered"}},
              {"reason", logger::Text{"app_window"}},
              {"session_id", logger::Text{s.session.session_id}},
              {"run_id", s.session.run_id},
              {"event_type", logger::Text{type}},
              {"event_hwnd", window},
              {"event_pid", static_cast<std::uint64_t>(pid)},
              {"active_hwnd", s.session.target_hwnd.value_or(0)},
              {"active_pid", static_cast<std::uint64_t>(s.session.target_pid.value_or(0))}},
             "recording event ignored because it belongs to Velto window");
}

// Reads the old target from the session, so it has to be called before the new one is stored
// there.
void log_target_switch(const RecordingSessionState& s, std::string_view type, std::uint64_t window, std::uint32_t pid) {
  if (!logger::enabled(logger::Level::Info, kLogTarget)) return;
  log_fields({{"event", logger::Text{"recording_target_window_switch"}},
              {"session_id", logger::Text{s.session.session_id}},
              {"run_id", s.session.run_id},
              {"event_type", logger::Text{type}},
              {"from_hwnd", s.session.target_hwnd.value_or(0)},
              {"from_pid", static_cast<std::uint64_t>(s.session.target_pid.value_or(0))},
              {"to_hwnd", window},
              {"to_pid", static_cast<std::uint64_t>(pid)}},
             "recording retargeted active window from incoming event");
}

void log_filtered_not_target(const RecordingSessionState& s, std::string_view type, std::uint64_t window,
                             std::uint32_t pid) {
  if (!logger::enabled(logger::Level::Info, kLogTarget)) return;
  log_fields({{"event", logger::Text{"recording_event_filtered"}},
              {"reason", logger::Text{"not_target_foreground"}},
              {"session_id", logger::Text{s.session.session_id}},
              {"run_id", s.session.run_id},
              {"event_type", logger::Text{type}},
              {"active_hwnd", s.session.target_hwnd.value_or(0)},
              {"active_pid", static_cast<std::uint64_t>(s.session.target_pid.value_or(0))},
              {"event_hwnd", window},
              {"event_pid", static_cast<std::uint64_t>(pid)}},
             "recording event ignored because target is not foreground");
}

void log_appended(const RecordingSessionState& s, const RecordedEvent& event) {
  if (!logger::enabled(logger::Level::Info, kLogTarget)) return;
  const std::string coords = event.coords ? json_record::to_text(*event.coords) : "None";
  // Written as itself: the text of it would only be parsed back into the same object.
  nlohmann::json data = event.data;
  log_fields({{"event", logger::Text{"recording_event_appended"}},
              {"session_id", logger::Text{s.session.session_id}},
              {"run_id", s.session.run_id},
              {"event_type", logger::Text{event.event_type}},
              {"button", logger::Text{event.button.value_or("")}},
              {"time_ms", event.time_ms},
              {"coords", logger::Shown{coords}},
              {"data", logger::Json{&data}}},
             "recording mouse event appended");
}

// --- Handling one event --------------------------------------------------------------------------

// Whether the event belongs to the target: its own window or pid, else the foreground window's.
// The event's window is the one the hooks read when it came (for a key, the foreground then), also
// for a window that names no process: the foreground read now, later, may already be another.
bool owned_by_target(platform::Windows& windows, const RecordingSessionState& s, std::uint64_t window,
                     std::uint32_t pid) {
  const std::uint64_t target = s.session.target_hwnd.value_or(0);
  // An unknown pid on either side matches nothing; otherwise two windows without a known process
  // would count as related.
  auto same_process = [&](std::uint32_t p) { return s.session.target_pid && p != 0 && *s.session.target_pid == p; };
  if (window != 0) {
    return window == target || windows.root_owner(window) == target || same_process(pid);
  }
  const std::uint64_t foreground = windows.foreground_window();
  if (foreground == 0) return false;
  return foreground == target || windows.root_owner(foreground) == target ||
         same_process(windows.window_process_id(foreground));
}

// The "recording.event" records of one batch of hook events, handed to the pages together once the
// batch is handled (and at the latest when the consumer ends), so that a page gets one message a
// batch instead of one an event.
class StreamedRecords {
 public:
  explicit StreamedRecords(framework::App& app) : app_(app) {}
  StreamedRecords(const StreamedRecords&) = delete;
  StreamedRecords& operator=(const StreamedRecords&) = delete;
  // Covers the consumer's early returns, which leave in the middle of a batch with records still
  // waiting.
  ~StreamedRecords() { flush(); }

  void add(trace::TraceEvent record) { records_.push_back(std::move(record)); }
  void flush() {
    if (records_.empty()) return;
    trace::emit_trace_events(app_, records_);
    records_.clear();
  }

 private:
  framework::App& app_;
  std::vector<trace::TraceEvent> records_;
};

void log_trace(const std::string& session_id, std::uint64_t run_id, std::string_view event,
               const nlohmann::json& payload);
trace::TraceEvent trace_record(const std::string& session_id, std::uint64_t run_id, std::string_view event,
                               nlohmann::json payload);
bool has_key_identity(const nlohmann::json& payload);
nlohmann::json without_key_identity(nlohmann::json payload);

void append_event(StreamedRecords& streamed, RecordingSessionState& s, RecordedEvent event) {
  // Mouse moves are kept in the session's events but are neither streamed to the pages nor written
  // to the trace log.
  const bool is_streamed = event.event_type != kMouseMove;
  nlohmann::json payload;
  if (is_streamed) {
    // Built before the event is moved into the session on the next step; afterwards the event is
    // empty.
    payload = {{"session_id", s.session.session_id}, {"run_id", s.session.run_id}, {"event", json_record::to_value(event)}};
  }
  s.session.events.push_back(std::move(event));
  if (!is_streamed) return;
  // The page's text and the log's are written once each, and once for both when the log shows
  // the same (no key's identity to leave out): a thousand events a second stream.
  trace::PayloadText streamed_text(payload);
  // The payload may be moved from here, so the text for the pages has to be made before this line.
  trace::PayloadText logged_text = has_key_identity(payload) ? trace::PayloadText(without_key_identity(std::move(payload)))
                                                             : streamed_text;
  trace::log_trace_event(s.session.session_id, s.session.run_id, "recording.event", trace::TraceSeverity::Info,
                         std::nullopt, std::move(logged_text));
  streamed.add(trace::TraceEvent(trace::trace_timestamp_now(), s.session.run_id, s.session.session_id,
                                 "recording.event", std::nullopt, std::move(streamed_text), "info"));
}

// Called with the recorder's lock held and only for key and mouse events. Each event is counted
// first and then either counted as filtered or recorded, so for keys the seen count minus the
// filtered count is the number recorded.
void handle_input(StreamedRecords& streamed, framework::App& app, platform::Windows& windows, ExeNames& exes,
                  RecordingSessionState& s, const HookEvent& event) {
  const bool is_key = std::holds_alternative<HookKey>(event);
  std::uint64_t window = 0;
  std::uint32_t pid = 0;
  // Filled in for keys only; a mouse event is compared with the stop hotkey as a default view.
  hotkey::KeyEventView view;
  if (const auto* key = std::get_if<HookKey>(&event)) {
    window = key->window;
    pid = key->pid;
    view = {true, key->vk, key->held};
  } else if (const auto* mouse = mouse_fields(event)) {
    window = mouse->window;
    pid = mouse->pid;
  }
  std::uint64_t& filtered = is_key ? s.hook_keyboard_filtered : s.hook_mouse_filtered;
  ++(is_key ? s.hook_keyboard_events : s.hook_mouse_events);
  // Tested ahead of the target checks, so the stop hotkey stays out of the recording whichever
  // window has the focus.
  if (hotkey::modifiers_match(view, s.stop_hotkey)) {
    ++s.hook_keyboard_filtered;
    return;
  }
  const std::string_view type = event_type_of(event);
  const std::uint64_t target = s.session.target_hwnd.value_or(0);
  // Must come before the retargeting below, or a click on one of the application's own windows
  // would make that window the target.
  if (window != 0 && window != target && is_app_window(app, window)) {
    log_filtered_app_window(s, type, window, pid);
    ++filtered;
    return;
  }
  // The target follows the user: input in another window makes that window the target. An event
  // with no window leaves the target as it is.
  if (window != 0 && window != target) {
    log_target_switch(s, type, window, pid);
    s.session.target_hwnd = window;
    // An unknown process is stored as no pid, so that the ownership test cannot match on it.
    s.session.target_pid = pid == 0 ? std::nullopt : std::optional<std::uint32_t>(pid);
    windows_hook::set_target(window, pid);
  }
  // Without a target here the event named no window either, since a named one would have become
  // the target above. A key is dropped then, while a mouse event is still recorded with its screen
  // position.
  if (!s.session.target_hwnd) {
    if (is_key) {
      ++filtered;
      return;
    }
  } else if (!owned_by_target(windows, s, window, pid)) {
    log_filtered_not_target(s, type, window, pid);
    ++filtered;
    return;
  }
  RecordedEvent recorded = convert_hook_event(windows, exes, s.session.target_hwnd.value_or(0), event, window, pid);
  // A key is left out because this log line prints the event's data, which holds the virtual key
  // and scan code.
  if (!is_key) log_appended(s, recorded);
  append_event(streamed, s, std::move(recorded));
}

// Whether the log's copy of `payload` differs: it leaves out which key an event was (the key, its
// code and text, the virtual key and scan codes).
bool has_key_identity(const nlohmann::json& payload) {
  // A key that is present but null counts as unset, so a payload that has been through
  // without_key_identity gives false.
  const auto set = [](const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && !found->is_null();
  };
  const auto event = payload.find("event");
  if (event == payload.end() || !event->is_object()) return false;
  if (set(*event, "key") || set(*event, "code") || set(*event, "text")) return true;
  const auto data = event->find("data");
  return data != event->end() && data->is_object() && (set(*data, "vk_code") || set(*data, "scan_code"));
}

// What a key event's log copy keeps: the kind, times and windows, never which key was typed.
nlohmann::json without_key_identity(nlohmann::json payload) {
  if (!payload.contains("event")) return payload;
  nlohmann::json& event = payload["event"];
  // The values become null instead of being removed, which keeps the shape of the record. The
  // contains test matters because indexing a missing key would add it.
  for (const char* key : {"key", "code", "text"}) {
    if (event.contains(key)) event[key] = nullptr;
  }
  if (event.contains("data") && event["data"].is_object()) {
    for (const char* key : {"vk_code", "scan_code"}) {
      if (event["data"].contains(key)) event["data"][key] = nullptr;
    }
  }
  return payload;
}

}  // namespace

std::optional<std::string> ExeNames::of(std::uint64_t window, std::uint32_t pid) {
  // Keyed by both numbers because the system reuses each of them: a new process under an old pid
  // normally comes with another window.
  const std::pair key{window, pid};
  if (auto found = known_.find(key); found != known_.end()) return found->second;
  std::optional<std::string> exe;
  // A path that cannot be read or is not valid UTF-8 gives nullopt, and that is remembered too, so
  // the lookup is not repeated for every event.
  if (auto path = platform::process_image_path(pid); path && window_guard::is_valid_utf8(*path)) {
    exe = window_guard::truncate_utf16_units(*path, kPathUnits);
  }
  // Done before the insertion. Clearing everything just means that names still in use are looked
  // up once more.
  if (known_.size() >= kExeNamesKept) known_.clear();
  known_.emplace(key, exe);
  return exe;
}

// Whatever cannot be read, is empty or is not valid UTF-8 stays unset, independently of the other
// fields. Validity is checked before the text is cut, since the cutting counts in decoded units.
WindowDetails window_details(platform::Windows& windows, ExeNames& exes, std::uint64_t window) {
  WindowDetails details;
  if (const std::uint32_t pid = windows.window_process_id(window); pid != 0) details.exe = exes.of(window, pid);
  if (auto name = windows.class_name(window); name && !name->empty() && window_guard::is_valid_utf8(*name)) {
    details.class_name = window_guard::truncate_utf16_units(*name, kTextUnits);
  }
  if (auto title = windows.window_text(window); title && !title->empty() && window_guard::is_valid_utf8(*title)) {
    details.title = window_guard::truncate_utf16_units(*title, kTextUnits);
  }
  return details;
}

// Takes key and mouse events only: everything that is not a key is treated as a mouse event below,
// where the mouse fields are used without a null test.
RecordedEvent convert_hook_event(platform::Windows& windows, ExeNames& exes, std::uint64_t target,
                                 const HookEvent& event, std::uint64_t event_window, std::uint32_t event_pid) {
  RecordedEvent out;
  out.event_type = std::string(event_type_of(event));
  out.ts = now_text();
  // An event without a window is described by the current target; zero means that there is nothing
  // to describe.
  const std::uint64_t described = event_window != 0 ? event_window : target;
  if (described != 0) {
    // What describing the window takes, asked in one exchange; the reads below use the answers.
    using Kind = platform::WindowQuestion::Kind;
    // The order matters: a key event asks just the first three, because its record holds no
    // rectangles.
    const platform::WindowQuestion questions[] = {{Kind::ProcessId, described}, {Kind::ClassName, described},
                                                  {Kind::WindowText, described}, {Kind::WindowRect, described},
                                                  {Kind::ClientRect, described}};
    const bool is_key = std::holds_alternative<HookKey>(event);
    (void)windows.answer_together(std::span(questions).first(is_key ? 3 : 5));
  }
  nlohmann::json data = nlohmann::json::object();
  WindowDetails details;
  if (const auto* key = std::get_if<HookKey>(&event)) {
    out.time_ms = key->tick;
    // The name may be missing, but the code is set for each key, so the record still tells which
    // key it was.
    out.key = key_name(key->vk);
    out.code = key_code(key->vk);
    out.modifiers = RecordedModifiers{key->held.alt, key->held.ctrl, key->held.shift, key->held.super};
    if (described != 0) details = window_details(windows, exes, described);
    add_window_keys(data, event_window, event_pid, details);
    data["vk_code"] = key->vk;
    data["scan_code"] = key->scan;
    data["flags"] = key->flags;
    out.data = std::move(data);
    return out;
  }
  const HookMouseFields* mouse = mouse_fields(event);
  out.time_ms = mouse->tick;
  out.modifiers = RecordedModifiers{mouse->held.alt, mouse->held.ctrl, mouse->held.shift, mouse->held.super};
  RecordedCoords coords;
  coords.screen_x = mouse->point.x;
  coords.screen_y = mouse->point.y;
  // Stays in place when the client rectangle cannot be read, also when no rectangle is available
  // at all.
  nlohmann::json coord_space = "window_rect";
  nlohmann::json client_width, client_height, window_width, window_height;
  if (described != 0) {
    if (auto rect = windows.window_rect(described)) {
      // Subtracted in 64 bits because the edges can be far apart: a right edge of 2147483647 and a
      // left edge of -1 give 2147483648, which is clamped to 2147483647.
      window_width = clamp_i32(static_cast<std::int64_t>(rect->right) - rect->left);
      window_height = clamp_i32(static_cast<std::int64_t>(rect->bottom) - rect->top);
    }
    if (auto client = windows.client_rect_on_screen(described)) {
      // A click at (500, 300) with the client area starting at (100, 80) is recorded as (400,
      // 220). A point left of or above the client area gives negative values.
      coords.window_x = mouse->point.x - client->left;
      coords.window_y = mouse->point.y - client->top;
      coord_space = "client";
      client_width = client->width();
      // The outer rectangle serves as the origin when there is no client rectangle, and
      // coord_space keeps saying so.
      client_height = client->height();
    } else if (auto rect = windows.window_rect(described)) {
      coords.window_x = mouse->point.x - rect->left;
      coords.window_y = mouse->point.y - rect->top;
    }
    details = window_details(windows, exes, described);
  }
  add_window_keys(data, event_window, event_pid, details);
  data["coord_space"] = coord_space;
  data["client_width"] = client_width;
  data["client_height"] = client_height;
  data["window_width"] = window_width;
  data["window_height"] = window_height;
  // A move carries its distance and no button; presses and releases carry the button and no
  // distance.
  if (const auto* move = std::get_if<HookMouseMove>(&event)) {
    data["delta_x"] = move->dx;
    data["delta_y"] = move->dy;
  } else {
    out.button = mouse->button;
  }
  out.coords = coords;
  out.data = std::move(data);
  return out;
}

// Compares native handles of the windows under these two labels. A window that does not exist, is
// not native or has no handle yet matches nothing, and neither does a window of zero.
bool is_app_window(framework::App& app, std::uint64_t window) {
  for (std::string_view label : {"new", "fx_overlay"}) {
    auto found = std::dynamic_pointer_cast<framework::NativeWindow>(app.window(label));
    if (found && found->native_handle() != 0 && found->native_handle() == window) return true;
  }
  return false;
}

namespace {

void log_trace(const std::string& session_id, std::uint64_t run_id, std::string_view event,
               const nlohmann::json& payload) {
  // The log gets a copy without the key's identity; the caller's payload stays whole for the
  // pages.
  trace::log_trace_event(session_id, run_id, std::string(event), trace::TraceSeverity::Info, std::nullopt,
                         without_key_identity(payload));
}

trace::TraceEvent trace_record(const std::string& session_id, std::uint64_t run_id, std::string_view event,
                               nlohmann::json payload) {
  return trace::TraceEvent(trace::trace_timestamp_now(), run_id, session_id, std::string(event), std::nullopt,
                           std::move(payload), "info");
}

}  // namespace

void emit_trace(framework::App& app, const std::string& session_id, std::uint64_t run_id, std::string_view event,
                nlohmann::json payload) {
  // Logged first, because the next line moves the payload away.
  log_trace(session_id, run_id, event, payload);
  trace::emit_trace_event(app, trace_record(session_id, run_id, event, std::move(payload)));
}

// Runs until the channel gives an empty batch, a stop or failure event arrives, or the recorder no
// longer holds this session. The session is compared by pointer, so events left over from one
// recording cannot land in the next.
void run_event_consumer(std::shared_ptr<HookChannel> channel, framework::App& app,
                        std::shared_ptr<RecorderManager> recorder, std::shared_ptr<RecordingSessionState> session) {
  // Declared first so that it is destroyed last. On each way out it signals finish_recording,
  // which may be waiting, after the queued records have been flushed.
  struct MarkOnExit {
    HookChannel& channel;
    ~MarkOnExit() { channel.mark_stopped_handled(); }
  } mark{*channel};
  // Behind the hooks (events waited in the channel), recent window answers stand for new ones.
  SharedAnswers answers(recorder->services().windows);
  ExeNames exes;
  // Destroyed before the mark above: what was recorded reaches the pages before the result.
  StreamedRecords streamed(app);
  for (;;) {
    const std::vector<HookEvent> batch = channel->receive_batch(kGather);
    if (batch.empty()) return;
    // Fixed for the whole batch: with 40 events in it, even the last one may be served with recent
    // window answers. A single event with nothing pending gets new ones.
    const bool behind = batch.size() > 1;
    for (const HookEvent& event : batch) {
      answers.set_backlog(behind || channel->pending() > 0);
      if (std::holds_alternative<HookStopped>(event)) return;
      if (const auto* failed = std::get_if<HookFailed>(&event)) {
        // The result is emitted inside finish_recording, before this function returns, so the
        // destructor's flush would come after it. The recorder's lock is not held here, as
        // finish_recording takes it itself.
        streamed.flush();
        (void)finish_recording(*recorder, app, "failed", "hook_failed", failed->text, true);
        return;
      }
      // Taken anew for each event and released at the end of the iteration, so a stop can get in
      // between two events and the flush after the batch runs without the lock.
      auto lock = recorder->lock();
      auto* recording = std::get_if<RecorderRecording>(&recorder->state());
      if (recording == nullptr || recording->session != session) return;
      RecordingSessionState& s = *session;
      if (const auto* status = std::get_if<HookStatus>(&event)) {
        s.hook_mouse_installed = status->mouse_installed;
        s.hook_keyboard_installed = status->keyboard_installed;
        s.hook_mouse_error = status->mouse_error;
        s.hook_keyboard_error = status->keyboard_error;
      } else if (std::holds_alternative<HookTargetClosed>(event)) {
        // Until an event names a window again, keys are filtered out and mouse events are recorded
        // without a target. The hooks are told as well, so that both sides agree.
        s.session.target_hwnd.reset();
        s.session.target_pid.reset();
        windows_hook::set_target(0, 0);
      } else {
        handle_input(streamed, app, answers, exes, s, event);
      }
    }
    streamed.flush();
  }
}

// Works in two locked steps with an unlocked wait between them: claim the result, let the queued
// events be handled, then take the snapshot. It fails when no recording is active or when another
// caller has already claimed the result.
std::expected<RecordingResult, std::string> finish_recording(RecorderManager& recorder, framework::App& app,
                                                             std::string_view status, std::string_view stop_reason,
                                                             std::optional<std::string> error_text,
                                                             bool from_consumer) {
  std::optional<windows_hook::HookThread> thread;
  std::shared_ptr<HookChannel> channel;
  std::optional<bool> keyboard_installed, mouse_installed;
  std::optional<std::uint32_t> keyboard_error, mouse_error;
  std::shared_ptr<RecordingSessionState> session;
  {
    auto lock = recorder.lock();
    auto* recording = std::get_if<RecorderRecording>(&recorder.state());
    if (recording == nullptr) return std::unexpected(std::string(kRecordingNotActive));
    session = recording->session;
    // The exchange lets one caller through, for example when a stop command and a hook failure
    // arrive together. The loser returns before touching the hook thread.
    if (session->result_emitted->exchange(true)) return std::unexpected(std::string(kResultAlreadyEmitted));
    // Moved out so that the thread can be stopped after the lock is released.
    thread = std::move(session->hook_thread);
    session->hook_thread.reset();
    channel = session->channel;
    keyboard_installed = session->hook_keyboard_installed;
    mouse_installed = session->hook_mouse_installed;
    keyboard_error = session->hook_keyboard_error;
    mouse_error = session->hook_mouse_error;
  }
  std::uint64_t unhandled = 0;
  if (thread) unhandled = windows_hook::stop_hook_thread(*thread);
  // The consumer itself must skip this wait: the signal comes when its function returns, so
  // waiting for it here would last the full bound.
  if (!from_consumer && channel) {
    // Every event the hooks sent before their Stopped is still recorded; bounded, so a stuck
    // consumer cannot hold the command forever.
    if (logger::enabled(logger::Level::Info, kLogTarget)) {
      log_fields({{"event", logger::Text{"recording_stop_drain_wait"}},
                  {"status", logger::Text{status}},
                  {"stop_reason", logger::Text{stop_reason}},
                  {"wait_ms", static_cast<std::uint64_t>(kDrainBound.count())}},
                 "recording waiting for queued hook events before snapshot");
    }
    if (!channel->wait_stopped_handled(kDrainBound)) {
      // What is still queued when the time runs out is added to the number reported by the stopped
      // hooks, and the stop goes on without it.
      const std::uint64_t left = channel->pending();
      unhandled += left;
      logger::log(logger::Level::Warn, kLogTarget,
                  std::vector<logger::Field>{{"event", logger::Text{"recording_stop_drain_incomplete"}},
                                             {"status", logger::Text{status}},
                                             {"stop_reason", logger::Text{stop_reason}},
                                             {"events_left", left},
                                             {"message", logger::Shown{"recording stopped before every queued hook event was handled"}}});
    }
  }
  RecordingResult result;
  std::uint64_t keyboard_filtered = 0, mouse_filtered = 0;
  {
    auto lock = recorder.lock();
    auto* recording = std::get_if<RecorderRecording>(&recorder.state());
    // The lock was released during the wait, so the state is checked again before anything is
    // taken from the session.
    if (recording == nullptr || recording->session != session) return std::unexpected(std::string(kRecordingNotActive));
    RecordingSessionState& s = *session;
    result.session_id = s.session.session_id;
    result.run_id = s.session.run_id;
    result.status = std::string(status);
    result.stop_reason = std::string(stop_reason);
    // Read before the events are moved out below, after which the session's list no longer has
    // this size.
    result.events_count = s.session.events.size();
    result.duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s.started_instant).count());
    result.ended_at = now_text();
    // Moved, not copied: the session ends here (the consumer, under the same lock, appends to it only
    // while it is the recording), and a long recording holds a hundred thousand events.
    result.events = std::move(s.session.events);
    result.error_code = error_text;
    // The counters are read after the drain, so they include the events handled during the wait.
    result.hook_keyboard_events = s.hook_keyboard_events;
    result.hook_mouse_events = s.hook_mouse_events;
    keyboard_filtered = s.hook_keyboard_filtered;
    mouse_filtered = s.hook_mouse_filtered;
    // From here on the consumer finds no active recording and returns without adding anything.
    recorder.state() = RecorderIdle{};
  }
  // Keeps an unknown value apart from false or zero by writing it as null, such as a hook whose
  // status never arrived.
  auto optional_json = [](const auto& value) { return value ? nlohmann::json(*value) : nlohmann::json(); };
  nlohmann::json payload = {
      {"session_id", result.session_id},
      {"run_id", result.run_id},
      {"status", result.status},
      {"stop_reason", result.stop_reason},
      {"events_count", result.events_count},
      {"duration_ms", result.duration_ms},
      {"ended_at", result.ended_at},
      {"error_code", optional_json(result.error_code)},
      {"keyboard_hook_seen", windows_hook::keyboard_hook_seen().load()},
      {"hook_keyboard_events", *result.hook_keyboard_events},
      {"hook_mouse_events", *result.hook_mouse_events},
      {"hook_keyboard_filtered", keyboard_filtered},
      {"hook_mouse_filtered", mouse_filtered},
      {"hook_keyboard_installed", optional_json(keyboard_installed)},
      {"hook_mouse_installed", optional_json(mouse_installed)},
      {"hook_keyboard_error", optional_json(keyboard_error)},
      {"hook_mouse_error", optional_json(mouse_error)},
  };
  // Only a stop that ran out of time leaves any: then the pages learn how many of the user's events
  // are missing instead of losing them silently.
  if (unhandled > 0) payload["hook_events_unhandled"] = unhandled;
  emit_trace(app, result.session_id, result.run_id, "recording.result", std::move(payload));
  const std::string error_debug = result.error_code ? "Some(" + json_record::debug_quoted(*result.error_code) + ")" : "None";
  std::fprintf(stderr,
               "[recording][macos] stop result: status=%s, reason=%s, events_count=%llu, hook_keyboard_events=%llu, "
               "hook_mouse_events=%llu, error_code=%s\n",
               result.status.c_str(), result.stop_reason.c_str(), static_cast<unsigned long long>(result.events_count),
               static_cast<unsigned long long>(*result.hook_keyboard_events),
               static_cast<unsigned long long>(*result.hook_mouse_events), error_debug.c_str());
  return result;
}

}  // namespace velto::recording
