/*
 * Turns mouse-hook events into hotkey actions in stages. The hook's callbacks decide at once
 * whether a press is swallowed and queue it; a dispatcher thread takes the events in order, keeps
 * a record per button and acts on matching presses. The left button acts only after being held for
 * hold_, through a timer and a blocking job. Capture mode and the shared bindings determine which
 * presses the filter is asked for, so refresh has to follow a change to either. After stop the
 * listener cannot be started again.
 */
#include "hotkey_actions/mouse_listener.h"

#include <cstdlib>
#include <iostream>

#include "hotkey/capture_mode.h"
#include "platform/virtual_keys.h"

namespace velto::hotkey_actions {
namespace {

std::optional<MouseButton> button_of(const platform::MouseHookEvent& event, bool& down) {
  using namespace platform;
  switch (event.message) {
    case kWmLButtonDown: down = true; return MouseButton::Left;
    case kWmLButtonUp: down = false; return MouseButton::Left;
    case kWmRButtonDown: down = true; return MouseButton::Right;
    case kWmRButtonUp: down = false; return MouseButton::Right;
    case kWmMButtonDown: down = true; return MouseButton::Middle;
    case kWmMButtonUp: down = false; return MouseButton::Middle;
    case kWmXButtonDown:
    case kWmXButtonUp: {
      down = event.message == kWmXButtonDown;
      // The upper 16 bits name the side button: 0x00020000 shifts down to 2, which is X2. Other
      // numbers are ignored.
      const std::uint32_t which = event.mouse_data >> 16;
      if (which == 1) return MouseButton::X1;
      if (which == 2) return MouseButton::X2;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

MouseModifiers modifiers_of(std::uint32_t bits) {
  return MouseModifiers{(bits & platform::kModControl) != 0, (bits & platform::kModAlt) != 0,
                        (bits & platform::kModShift) != 0, (bits & platform::kModWin) != 0};
}

// One bit per button for down_mask_, e.g. Right (1) gives 2 and X1 (3) gives 8.
std::uint32_t bit(MouseButton button) { return 1u << static_cast<unsigned>(button); }

std::uint16_t virtual_key(MouseButton button) {
  switch (button) {
    case MouseButton::Left: return platform::vk::kLButton;
    case MouseButton::Right: return platform::vk::kRButton;
    case MouseButton::Middle: return platform::vk::kMButton;
    case MouseButton::X1: return platform::vk::kXButton1;
    case MouseButton::X2: return platform::vk::kXButton2;
  }
  return 0;
}

std::uint32_t modifier_bits(MouseModifiers modifiers) {
  return (modifiers.ctrl ? platform::kModControl : 0u) | (modifiers.alt ? platform::kModAlt : 0u) |
         (modifiers.shift ? platform::kModShift : 0u) | (modifiers.super ? platform::kModWin : 0u);
}

constexpr int kMovedBeyond = 6;  // pixels on either axis

}  // namespace

std::shared_ptr<MouseListener> MouseListener::create(framework::App& app, std::shared_ptr<const MouseBindings> bindings,
                                                     std::shared_ptr<platform::Hooks> hooks,
                                                     std::chrono::milliseconds hold, framework::TimerSource* timers) {
  // The listener has to be owned by a shared_ptr, since the hold timer takes a weak reference from
  // it. Without a timer source of its own it uses the application's jobs.
  return std::shared_ptr<MouseListener>(
      new MouseListener(app, std::move(bindings), std::move(hooks), hold, timers ? *timers : app.jobs()));
}

MouseListener::~MouseListener() { stop(); }

std::expected<void, std::string> MouseListener::start() {
  std::lock_guard lock(state_mutex_);
  // The dispatcher exists before the hook, so queued events have a consumer from the start. A
  // start that failed stays in start_, so later calls return the same failure instead of trying
  // again.
  if (!start_ && !stopped_) {
    dispatcher_ = std::jthread([this](std::stop_token stop) { dispatch(stop); });
    start_ = std::make_unique<platform::HookStart<platform::MouseFilterThread>>(
        [this] { return install(); }, std::string(kMouseListenerInstallFailed));
  }
  // A start that outlasts the wait goes on; a later call finds it running (or waits for it again).
  if (!start_ || !start_->wait_for(kMouseListenerStartWait)) return std::unexpected(std::string(kMouseListenerTimedOut));
  if (!start_->running()) return std::unexpected(start_->failure());
  return {};
}

platform::HookStart<platform::MouseFilterThread>::Result MouseListener::install() {
  platform::MouseFilterCallbacks callbacks;
  callbacks.press = [this](const platform::MouseHookEvent& event) { return on_press(event); };
  callbacks.other = [this](const platform::MouseHookEvent& event) { on_other(event); };
  callbacks.other_hears_injected = false;
  // Moves matter only while a taken press is held: no motion while no press is taken.
  callbacks.motion_without_presses = false;
  callbacks.presses = wanted_presses();
  // Copied because the callbacks are moved into the hook; the copy is compared below with what is
  // wanted once the hook runs.
  const platform::FilteredPresses taken = callbacks.presses;
  auto hook = hooks_->start_mouse_filter(std::move(callbacks));
  if (!hook) {
    std::cerr << "[hotkey] mouse hotkey listener: " << hook.error() << "\n";
    return std::unexpected(std::string(kMouseListenerInstallFailed));
  }
  std::lock_guard lock(presses_mutex_);
  // filter_ only borrows the hook, whose ownership leaves with the return value. If stop has
  // already run, the pointer is not published, so refresh cannot reach a hook about to be
  // destroyed.
  if (!filter_stopped_ && *hook) {
    filter_ = hook->get();
    // The bindings or capture mode may have changed while the hook started; a refresh meanwhile
    // found no hook to tell.
    if (const auto now = wanted_presses(); now != taken) {
      if (auto changed = filter_->filter_presses(now); !changed) {
        std::cerr << "[hotkey] mouse hotkey listener: " << changed.error() << "\n";
      }
    }
  }
  return hook;
}

// The filter list follows the current state: every press in capture mode, otherwise one entry per
// filled slot, e.g. "CTRL+MOUSE_X1" becomes kXButton1 with kModControl.
platform::FilteredPresses MouseListener::wanted_presses() const {
  platform::FilteredPresses presses;
  if (hotkey::HOTKEY_CAPTURE_MODE.load()) {
    presses.every = true;
    return presses;
  }
  for (const auto& slot : bindings_->slots()) {
    if (slot) presses.buttons.push_back({virtual_key(slot->button), modifier_bits(slot->modifiers)});
  }
  return presses;
}

std::expected<void, std::string> MouseListener::refresh() {
  std::lock_guard lock(presses_mutex_);
  // With no hook there is nothing to update and this counts as success; install compares the
  // wanted presses itself before it publishes the hook.
  if (filter_ == nullptr) return {};
  return filter_->filter_presses(wanted_presses());
}

// The order matters: filter_ is cleared before its hook is destroyed, and the hook ends before the
// dispatcher, because its callbacks fill the queue. The hook is destroyed outside both locks,
// since install may be waiting for presses_mutex_. A second call finds nothing left to stop.
void MouseListener::stop() {
  std::unique_ptr<platform::HookStart<platform::MouseFilterThread>> start;
  {
    std::lock_guard lock(state_mutex_);
    stopped_ = true;
    start = std::move(start_);
  }
  {
    std::lock_guard lock(presses_mutex_);
    filter_stopped_ = true;
    filter_ = nullptr;
  }
  acting_ = false;
  // Stops the hook; a start still running is waited for, and its hook stopped, before the callbacks'
  // owner goes away.
  start.reset();
  dispatcher_.request_stop();
  if (dispatcher_.joinable()) dispatcher_.join();
  down_mask_ = 0;
}

// Runs on the hook thread while the pointer is frozen for the whole desktop: decide and queue only.
bool MouseListener::on_press(const platform::MouseHookEvent& event) {
  // Injected presses pass through unqueued, so synthetic clicks cannot fire a hotkey.
  if (event.flags & platform::kLlmhfInjected) return false;
  bool down = true;
  const auto button = button_of(event, down);
  if (!button || !down) return false;
  // One reading of the modifiers, the press's own, decides both the swallowing and the action.
  const MouseModifiers modifiers = modifiers_of(event.modifiers);
  // Outside capture mode a left press is passed on even when it is bound, because at this point it
  // may still be an ordinary click; only the hold decides.
  bool swallow = false;
  if (hotkey::HOTKEY_CAPTURE_MODE.load()) {
    swallow = true;
  } else if (*button != MouseButton::Left) {
    swallow = bindings_->match(*button, modifiers).has_value();
  }
  down_mask_.fetch_or(bit(*button));
  queue(Event{Event::Kind::down, *button, event.pt, modifiers});
  return swallow;
}

// The release of a swallowed press is swallowed by the filter itself, whatever the modifiers are by
// then; here releases only end their press.
void MouseListener::on_other(const platform::MouseHookEvent& event) {
  if (event.flags & platform::kLlmhfInjected) return;
  if (event.message == platform::kWmMouseMove) {
    // Movement is queued only while a button is down, which keeps idle pointer motion from filling
    // the queue.
    if (down_mask_.load() != 0) queue(Event{Event::Kind::move, MouseButton::Left, event.pt, {}});
    return;
  }
  bool down = false;
  const auto button = button_of(event, down);
  if (!button || down) return;
  // Clears this button's bit alone: with Right and X1 down the mask is 10, and releasing Right
  // leaves 8.
  down_mask_.fetch_and(~bit(*button));
  queue(Event{Event::Kind::up, *button, event.pt, {}});
}

void MouseListener::queue(Event event) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(event);
  }
  queue_changed_.notify_one();
}

void MouseListener::dispatch(std::stop_token stop) {
  while (true) {
    Event event;
    {
      std::unique_lock lock(queue_mutex_);
      // After a stop request the wait still returns true while events remain, so the queue is
      // drained before the thread ends; acting_ is false by then and the drained presses run no
      // action.
      if (!queue_changed_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      event = queue_.front();
      queue_.pop_front();
    }
    // Handled without the queue lock, because an action may block and the hook thread needs that
    // lock to queue.
    handle(event);
  }
}

void MouseListener::handle(const Event& event) {
  const auto index = static_cast<std::size_t>(event.button);
  switch (event.kind) {
    case Event::Kind::down: {
      const bool left = event.button == MouseButton::Left;
      // Matches with the modifiers stored in the event, so letting go of CTRL before the
      // dispatcher gets here does not change the result.
      const bool hit = !left && (hotkey::HOTKEY_CAPTURE_MODE.load() || bindings_->match(event.button, event.modifiers));
      std::uint64_t sequence = 0;
      {
        std::lock_guard lock(press_mutex_);
        // Each press gets its own number, which lets a hold timer tell its press from a later one
        // of the same button.
        sequence = next_sequence_++;
        presses_[index] = PressRecord{sequence, event.pt, event.modifiers, true, false, false};
      }
      if (left) {
        // The timer holds a weak reference, so a pending hold does not keep the listener alive. It
        // only passes the work on: the action may block, so it runs as a blocking job, which does
        // hold the listener until it finishes.
        timers_.call_after(hold_, [weak = weak_from_this(), sequence] {
          auto self = weak.lock();
          if (!self) return;
          self->app_.jobs().spawn_blocking([self, sequence] { self->fire_left_hold(sequence); }, framework::Lane::prompt);
        });
      } else if (hit && acting_) {
        handle_mouse_event(app_, *bindings_, event.button, event.modifiers);
      }
      break;
    }
    case Event::Kind::up: {
      std::lock_guard lock(press_mutex_);
      // Clearing the record cancels a pending left hold, which then finds no active press.
      if (presses_[index].active) presses_[index] = PressRecord{};
      break;
    }
    case Event::Kind::move: {
      std::lock_guard lock(press_mutex_);
      for (auto& press : presses_) {
        if (press.active && !press.moved &&
            (std::abs(press.pt.x - event.pt.x) > kMovedBeyond || std::abs(press.pt.y - event.pt.y) > kMovedBeyond)) {
          press.moved = true;
        }
      }
      break;
    }
  }
}

void MouseListener::fire_left_hold(std::uint64_t sequence) {
  MouseModifiers modifiers;
  {
    std::lock_guard lock(press_mutex_);
    PressRecord& press = presses_[static_cast<std::size_t>(MouseButton::Left)];
    // If press 7 was released and press 8 is now down, the timer of 7 sees a different number and
    // leaves; 8 has to last its own full hold. The fired mark limits a press to one action.
    if (!press.active || press.sequence != sequence || press.fired) return;
    press.fired = true;
    modifiers = press.modifiers;
  }
  // Runs after press_mutex_ is released, so a slow action does not hold up the dispatcher, and
  // uses the modifiers from the moment of the press.
  if (acting_) handle_mouse_event(app_, *bindings_, MouseButton::Left, modifiers);
}

}  // namespace velto::hotkey_actions
