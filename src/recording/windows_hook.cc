#include "recording/windows_hook.h"

#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "logger/dispatch.h"
#include "platform/hook_start.h"
#include "platform/hotkeys.h"
#include "recording/shared_answers.h"

namespace velto::recording::windows_hook {
namespace {

using platform::Point;

constexpr std::chrono::milliseconds kStartWait{2000};
// Handling what the user did before a stop takes milliseconds when the thread keeps up; the bound is
// for a machine so loaded that it does not.
constexpr std::chrono::milliseconds kDrainBound{5000};

struct HookState {
  std::mutex sender_mutex;
  std::optional<HookSender> sender;  // guarded by sender_mutex
  std::atomic<std::uint64_t> target_window{0};
  std::atomic<std::uint32_t> target_pid{0};
  std::atomic<std::uint32_t> held_buttons{0};
  std::atomic<bool> active{false};
  std::atomic<bool> target_closed_sent{false};
  // The target window the hooks follow the destruction of, and the one they reported destroyed: a
  // followed target's existence is known without asking the window system.
  std::atomic<std::uint64_t> followed_target{0};
  std::atomic<std::uint64_t> gone_target{0};
  // The pointer position of the last motion: an absolute device's motion is the difference.
  std::atomic<std::int64_t> last_point{0};
  // Per button, the window a press went to over another program, and the foreground it left.
  // The window manager activates a clicked window only after the press has reached us, and a fast
  // click's release often comes before that; until the activation shows, the pressed window stands
  // for the foreground, as it would once activated.
  struct Press {
    std::uint64_t window = 0;
    std::uint32_t pid = 0;
    std::uint64_t foreground = 0;
  };
  std::mutex press_mutex;
  std::array<Press, 3> presses;  // guarded by press_mutex; left, right, middle
};

HookState& hook_state() {
  static HookState* state = new HookState();  // outlives every hook thread, detached ones included
  return *state;
}

std::int64_t pack(Point p) {
  return (static_cast<std::int64_t>(p.x) << 32) | static_cast<std::uint32_t>(p.y);
}
Point unpack(std::int64_t v) { return {static_cast<std::int32_t>(v >> 32), static_cast<std::int32_t>(v & 0xffffffff)}; }

hotkey::HeldModifiers held_from(std::uint32_t modifiers) {
  return {(modifiers & platform::kModControl) != 0, (modifiers & platform::kModAlt) != 0,
          (modifiers & platform::kModShift) != 0, (modifiers & platform::kModWin) != 0};
}

std::string_view phase_name(MousePhase phase) {
  switch (phase) {
    case MousePhase::down: return "down";
    case MousePhase::up: return "up";
    case MousePhase::move: return "move";
  }
  return "move";
}

void log_selection(MousePhase phase, std::string_view button, Point point, std::uint64_t foreground,
                   std::uint32_t foreground_pid, const WindowSelection& selection, std::uint32_t pressed) {
  if (!logger::enabled(logger::Level::Info, kLogTarget)) return;
  std::vector<logger::Field> fields{
      {"event", logger::Text{"recording_mouse_hook_window_selection"}},
      {"mouse_phase", logger::Text{phase_name(phase)}},
      {"button", logger::Text{button}},
      {"screen_x", static_cast<std::int64_t>(point.x)},
      {"screen_y", static_cast<std::int64_t>(point.y)},
      {"foreground_hwnd", foreground},
      {"foreground_pid", static_cast<std::uint64_t>(foreground_pid)},
      {"hit_hwnd", selection.hit_window},
      {"hit_pid", static_cast<std::uint64_t>(selection.hit_pid)},
      {"event_hwnd", selection.event_window},
      {"event_pid", static_cast<std::uint64_t>(selection.event_pid)},
      {"reason", logger::Text{selection.reason}},
  };
  if (phase == MousePhase::move) fields.push_back({"pressed_buttons", static_cast<std::uint64_t>(pressed)});
  fields.push_back({"message", logger::Shown{"recording mouse hook selected event window"}});
  logger::log(logger::Level::Info, kLogTarget, fields);
}

// A closed target is noticed at the next input of any kind and reported once.
void check_target(platform::Windows& windows) {
  HookState& state = hook_state();
  const std::uint64_t target = state.target_window.load();
  if (target == 0) return;
  const bool exists =
      target == state.followed_target.load() ? state.gone_target.load() != target : windows.is_window(target);
  if (exists) return;
  if (!state.target_closed_sent.exchange(true)) send_hook_event(HookTargetClosed{});
  state.target_window.store(0);
  state.target_pid.store(0);
}

struct Foreground {
  std::uint64_t window = 0;
  std::uint32_t pid = 0;
};
Foreground read_foreground(platform::Windows& windows) {
  Foreground fg;
  fg.window = windows.foreground_window();
  if (fg.window != 0) fg.pid = windows.window_process_id(fg.window);
  return fg;
}

HookState::Press& press_of(HookState& state, std::uint32_t bit) {
  return state.presses[static_cast<std::size_t>(std::countr_zero(bit))];
}

void remember_press(HookState& state, std::uint32_t bit, const WindowSelection& selection, const Foreground& fg) {
  std::lock_guard lock(state.press_mutex);
  HookState::Press& press = press_of(state, bit);
  press = selection.event_window != fg.window ? HookState::Press{selection.event_window, selection.event_pid, fg.window}
                                              : HookState::Press{};
}

Foreground foreground_for_release(platform::Windows& windows, HookState& state, std::uint32_t bit,
                                  const Foreground& fg) {
  HookState::Press press;
  {
    std::lock_guard lock(state.press_mutex);
    press = std::exchange(press_of(state, bit), HookState::Press{});
  }
  if (press.window == 0 || fg.window != press.foreground || !windows.is_window(press.window)) return fg;
  return {press.window, press.pid};
}

void mouse_hook_proc(const HookServices& services, const platform::MouseHookEvent& event) {
  HookState& state = hook_state();
  if (!state.active.load()) return;
  platform::Windows& windows = *services.windows;
  check_target(windows);
  const Foreground fg = read_foreground(windows);
  const std::uint64_t tick = services.system->tick_count_ms();
  std::string_view button;
  std::uint32_t bit = 0;
  bool down = false;
  switch (event.message) {
    case platform::kWmLButtonDown: button = "left"; bit = kLeftBit; down = true; break;
    case platform::kWmRButtonDown: button = "right"; bit = kRightBit; down = true; break;
    case platform::kWmMButtonDown: button = "middle"; bit = kMiddleBit; down = true; break;
    case platform::kWmLButtonUp: button = "left"; bit = kLeftBit; break;
    case platform::kWmRButtonUp: button = "right"; bit = kRightBit; break;
    case platform::kWmMButtonUp: button = "middle"; bit = kMiddleBit; break;
    case platform::kWmMouseMove: break;
    default: return;  // wheels and X buttons are not recorded
  }
  const hotkey::HeldModifiers held = held_from(event.modifiers);
  if (bit != 0) {
    const MousePhase phase = down ? MousePhase::down : MousePhase::up;
    const Foreground seen = down ? fg : foreground_for_release(windows, state, bit, fg);
    const WindowSelection selection = select_event_window(windows, event.pt, seen.window, seen.pid, phase);
    if (down) {
      state.held_buttons.fetch_or(bit);
      remember_press(state, bit, selection, fg);
    } else {
      state.held_buttons.fetch_and(~bit);
    }
    log_selection(phase, button, event.pt, seen.window, seen.pid, selection, 0);
    HookMouseFields fields{event.pt, std::string(button), tick, selection.event_window, selection.event_pid, held};
    if (down) {
      send_hook_event(HookMouseDown{fields});
    } else {
      send_hook_event(HookMouseUp{fields});
    }
    return;
  }
  // Moves without a held button come from raw input; an injected drag is not the user's.
  const std::uint32_t pressed = state.held_buttons.load();
  if ((event.flags & platform::kLlmhfInjected) != 0 || pressed == 0) return;
  const WindowSelection selection = select_event_window(windows, event.pt, fg.window, fg.pid, MousePhase::move);
  log_selection(MousePhase::move, "", event.pt, fg.window, fg.pid, selection, pressed);
  HookMouseMove move;
  static_cast<HookMouseFields&>(move) = {event.pt, "", tick, selection.event_window, selection.event_pid, held};
  send_hook_event(std::move(move));
}

void keyboard_hook_proc(const HookServices& services, const platform::KeyboardHookEvent& event) {
  HookState& state = hook_state();
  if (!state.active.load()) return;
  platform::Windows& windows = *services.windows;
  check_target(windows);
  const bool is_down = event.message == platform::kWmKeyDown || event.message == platform::kWmSysKeyDown;
  const bool is_up = event.message == platform::kWmKeyUp || event.message == platform::kWmSysKeyUp;
  if (!is_down && !is_up) return;
  keyboard_hook_seen().store(true);
  const std::uint64_t tick = services.system->tick_count_ms();
  const Foreground fg = read_foreground(windows);
  send_hook_event(HookKey{is_down, event.vk, event.scan, event.flags, tick, fg.window, fg.pid, held_from(event.modifiers)});
}

void handle_raw_input(const HookServices& services, const platform::RawMouseEvent& event) {
  HookState& state = hook_state();
  // The motion of an absolute device is where the pointer went since the last motion, in pixels.
  const Point last = unpack(state.last_point.exchange(pack(event.pt)));
  if (!state.active.load()) return;
  if (state.held_buttons.load() != 0) return;  // while a button is held, moves come from the mouse hook
  const std::int32_t dx = event.absolute ? event.pt.x - last.x : event.dx;
  const std::int32_t dy = event.absolute ? event.pt.y - last.y : event.dy;
  // An absolute device reports only when its position changed. The pointer is read when the event
  // is handled, so in a burst an earlier motion may already show a later one's position and leave
  // nothing for the later one: it is still a motion of the user's, and is kept.
  if (dx == 0 && dy == 0 && !event.absolute) return;
  platform::Windows& windows = *services.windows;
  const std::uint64_t tick = services.system->tick_count_ms();
  const Foreground fg = read_foreground(windows);
  HookMouseMove move;
  static_cast<HookMouseFields&>(move) = {event.pt, "", tick, fg.window, fg.pid, held_from(event.modifiers)};
  move.dx = dx;
  move.dy = dy;
  send_hook_event(std::move(move));
}

}  // namespace

// What the hook procedures wait on: the install status goes out before any input event.
struct ThreadControl {
  std::atomic<bool> status_sent{false};
  void open() {
    status_sent = true;
    status_sent.notify_all();
  }
};

HookServices default_services() {
  return {platform::default_hooks(), platform::default_windows(), platform::default_system(),
          platform::default_input()};
}

HookThread::HookThread(std::shared_ptr<ThreadControl> control, std::unique_ptr<platform::HookThread> hooks)
    : control_(std::move(control)), hooks_(std::move(hooks)) {}
HookThread::HookThread(HookThread&&) noexcept = default;
HookThread& HookThread::operator=(HookThread&& other) noexcept {
  if (this != &other) {
    stop_hook_thread(*this);
    control_ = std::move(other.control_);
    hooks_ = std::move(other.hooks_);
  }
  return *this;
}
HookThread::~HookThread() { stop_hook_thread(*this); }

namespace {

// The procedures ask their window questions through answers kept on the hook thread: the
// foreground window followed as the hooks report it, and answers shared while the thread is behind.
platform::HookCallbacks hook_callbacks(std::shared_ptr<ThreadControl> control,
                                       std::shared_ptr<const HookServices> live) {
  auto answers = std::make_shared<SharedAnswers>(live->windows);
  auto services = std::make_shared<HookServices>(*live);
  services->windows = answers;
  auto gate = [control] { control->status_sent.wait(false); };
  platform::HookCallbacks callbacks;
  callbacks.mouse = [services, answers, gate](const platform::MouseHookEvent& e) {
    gate();
    answers->set_backlog(e.backlog);
    if (e.window_at_point) answers->know_window_at(e.pt, *e.window_at_point);
    mouse_hook_proc(*services, e);
  };
  callbacks.keyboard = [services, answers, gate](const platform::KeyboardHookEvent& e) {
    gate();
    answers->set_backlog(e.backlog);
    keyboard_hook_proc(*services, e);
  };
  callbacks.raw_mouse = [services, answers, gate](const platform::RawMouseEvent& e) {
    gate();
    answers->set_backlog(e.backlog);
    handle_raw_input(*services, e);
  };
  // Called while the hooks start too, before the gate opens: it only keeps the answer.
  callbacks.foreground = [answers](std::optional<platform::Hwnd> window) { answers->follow_foreground(window); };
  callbacks.followed_window = [] {
    HookState& state = hook_state();
    const std::uint64_t target = state.target_window.load();
    state.followed_target.store(target);
    return target;
  };
  callbacks.window_gone = [](platform::Hwnd window) { hook_state().gone_target.store(window); };
  return callbacks;
}

}  // namespace

std::expected<HookThread, std::string> start_hook_thread(const HookServices& services, std::uint64_t target_window,
                                                         std::optional<std::uint32_t> target_pid, HookSender sender) {
  HookState& state = hook_state();
  {
    std::lock_guard lock(state.sender_mutex);
    state.sender.reset();
    state.sender.emplace(std::move(sender));
  }
  state.target_window.store(target_window);
  state.target_pid.store(target_pid.value_or(0));
  state.held_buttons.store(0);
  {
    std::lock_guard lock(state.press_mutex);
    state.presses = {};
  }
  if (services.input) {
    if (auto cursor = services.input->cursor_pos()) state.last_point.store(pack(*cursor));
  }
  state.followed_target.store(0);
  state.gone_target.store(0);
  state.active.store(true);
  state.target_closed_sent.store(false);

  auto control = std::make_shared<ThreadControl>();
  auto shared_services = std::make_shared<const HookServices>(services);
  // The callbacks hold only shared records, so a start that outlasts the wait may be let go: its
  // late hooks are stopped on their own thread.
  platform::HookStart<platform::HookThread> start(
      [control, shared_services]() -> platform::HookStart<platform::HookThread>::Result {
        try {
          return shared_services->hooks->start_hooks(hook_callbacks(control, shared_services));
        } catch (const std::exception& error) {
          return std::unexpected(std::string(error.what()));
        }
      },
      std::string(kHookFailed));
  if (!start.wait_for(kStartWait)) {
    start.let_go();
    state.active.store(false);
    control->open();
    std::fputs("[recording] the hooks did not start within 2 s\n", stderr);
    return std::unexpected(std::string(kHookFailed));
  }
  std::unique_ptr<platform::HookThread> hooks = start.take();
  if (!hooks) {
    // Installed or not is the channel's news: the consumer ends the session on it.
    std::fprintf(stderr, "[recording] hooks could not be installed: %s\n", start.failure().c_str());
    send_hook_event(HookStatus{false, false, std::nullopt, std::nullopt});
    send_hook_event(HookFailed{std::string(kHookFailed)});
    state.active.store(false);
    control->open();
    return HookThread(std::move(control), nullptr);
  }
  send_hook_event(HookStatus{true, true, std::nullopt, std::nullopt});
  control->open();
  return HookThread(std::move(control), std::move(hooks));
}

std::uint64_t stop_hook_thread(HookThread& thread) {
  std::uint64_t left = 0;
  if (!thread.control_) return left;
  if (thread.hooks_) {
    // The user's input before the stop is the recording's: the hooks handle every event the window
    // system had delivered, then end. Once stopped no hook procedure runs again, so Stopped is the
    // last event.
    left = thread.hooks_->stop_after_drain(kDrainBound);
    thread.hooks_.reset();
    hook_state().active.store(false);
    if (left > 0) {
      std::fprintf(stderr, "[recording] the hooks stopped with %llu events left unhandled\n",
                   static_cast<unsigned long long>(left));
      logger::log(logger::Level::Warn, kLogTarget,
                  std::vector<logger::Field>{{"event", logger::Text{"recording_hook_drain_incomplete"}},
                                             {"events_left", left},
                                             {"message", logger::Shown{"hook thread stopped before every delivered event was handled"}}});
    }
    send_hook_event(HookStopped{});
  }
  thread.control_.reset();
  return left;
}

void send_hook_event(HookEvent event) {
  HookState& state = hook_state();
  // Sent under the lock: a send never waits, and a copy of the sender would cost a sender count
  // change on the channel for every event.
  std::lock_guard lock(state.sender_mutex);
  if (state.sender) state.sender->send(std::move(event));
}

void set_target(std::uint64_t window, std::uint32_t pid) {
  HookState& state = hook_state();
  state.target_window.store(window);
  state.target_pid.store(pid);
  state.gone_target.store(0);
  state.target_closed_sent.store(false);
}

std::atomic<bool>& keyboard_hook_seen() {
  static std::atomic<bool> seen{false};
  return seen;
}

WindowSelection select_event_window(platform::Windows& windows, Point point, std::uint64_t foreground,
                                    std::uint32_t foreground_pid, MousePhase phase) {
  std::uint64_t hit = windows.window_from_point(point);
  if (hit == 0 || !windows.is_window(hit)) return {foreground, foreground_pid, 0, 0, "hit_window_missing"};
  if (const std::uint64_t owner = windows.root_owner(hit); owner != 0) hit = owner;
  const std::uint32_t hit_pid = windows.window_process_id(hit);
  auto selected = [&](bool use_hit, std::string_view reason) {
    return use_hit ? WindowSelection{hit, hit_pid, hit, hit_pid, reason}
                   : WindowSelection{foreground, foreground_pid, hit, hit_pid, reason};
  };
  if (foreground == 0) return selected(true, "foreground_missing_use_hit");
  if (hit == foreground) return selected(false, "hit_matches_foreground");
  if (hit == windows.root_owner(foreground)) return selected(false, "hit_matches_foreground_root");
  if (hit_pid != 0 && hit_pid == foreground_pid) return selected(false, "hit_matches_foreground_pid");
  if (phase == MousePhase::up) return selected(false, "mouse_up_keeps_foreground");
  return selected(true, "mouse_down_prefers_hit");
}

}  // namespace velto::recording::windows_hook
