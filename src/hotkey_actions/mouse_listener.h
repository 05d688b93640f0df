// The mouse hook behind the mouse-button hotkeys and capture mode. It sees each button press before
// any window does and swallows it (and its release) when it is a bound right, middle, X1 or X2
// press, or any press in capture mode; the left button is never swallowed outside capture mode.
// Input synthesised by any program (the click loop's clicks) passes untouched and is not looked at.
// The hook only decides and queues: a dispatcher thread runs the actions, and a left-button
// binding acts once the press has been held for the hold time (400 ms). The hook takes only the
// presses it may have to act on (each press it takes freezes the pointer for the whole desktop
// until it is decided): those of the bound buttons with their modifiers, and every press while
// capture mode is on. With no mouse-button hotkey bound and capture mode off it takes none.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "framework/app.h"
#include "hotkey_actions/mouse_hotkeys.h"
#include "platform/hook_start.h"
#include "platform/hooks.h"

namespace velto::hotkey_actions {

inline constexpr std::string_view kMouseListenerTimedOut = "Timed out while starting mouse hotkey listener";
inline constexpr std::string_view kMouseListenerInstallFailed = "Failed to install mouse hotkey listener";
inline constexpr std::chrono::milliseconds kMouseListenerStartWait{500};
inline constexpr std::chrono::milliseconds kLeftHoldTime{400};

class MouseListener : public std::enable_shared_from_this<MouseListener> {
 public:
  // `app` must outlive the listener's threads: call stop() before the App goes away. Hold actions
  // are timed on `timers` when given (it must outlive the listener), else on the App's job runtime.
  static std::shared_ptr<MouseListener> create(framework::App& app, std::shared_ptr<const MouseBindings> bindings,
                                               std::shared_ptr<platform::Hooks> hooks,
                                               std::chrono::milliseconds hold = kLeftHoldTime,
                                               framework::TimerSource* timers = nullptr);
  ~MouseListener();

  // Success once the hook is installed (also when it already was). Waits up to 500 ms for the
  // first start; if the hook comes up later, it is kept and later calls succeed without a second
  // start. kMouseListenerInstallFailed when it cannot be installed (kept for every later call; the
  // reason goes to standard error), kMouseListenerTimedOut while it is still starting.
  std::expected<void, std::string> start();
  // Removes the hook and ends the dispatcher; no action starts afterwards. Idempotent.
  void stop();

  // Makes the hook take the presses that the bindings and capture mode ask for now: call after
  // either changes. Success also while the hook is still starting (it takes them when it comes up)
  // or has stopped; an error names the reason when another program holds one of the presses.
  std::expected<void, std::string> refresh();

  // The presses that the bindings and capture mode ask for now.
  platform::FilteredPresses wanted_presses() const;

 private:
  struct Event {
    enum class Kind { down, up, move } kind = Kind::down;
    MouseButton button = MouseButton::Left;
    platform::Point pt;
    MouseModifiers modifiers;
  };
  struct PressRecord {
    std::uint64_t sequence = 0;
    platform::Point pt;
    MouseModifiers modifiers;
    bool active = false;
    bool moved = false;
    bool fired = false;
  };
  MouseListener(framework::App& app, std::shared_ptr<const MouseBindings> bindings,
                std::shared_ptr<platform::Hooks> hooks, std::chrono::milliseconds hold, framework::TimerSource& timers)
      : app_(app), bindings_(std::move(bindings)), hooks_(std::move(hooks)), hold_(hold), timers_(timers) {}

  platform::HookStart<platform::MouseFilterThread>::Result install();
  bool on_press(const platform::MouseHookEvent& event);
  void on_other(const platform::MouseHookEvent& event);
  void queue(Event event);
  void dispatch(std::stop_token stop);
  void handle(const Event& event);
  void fire_left_hold(std::uint64_t sequence);

  framework::App& app_;
  const std::shared_ptr<const MouseBindings> bindings_;
  const std::shared_ptr<platform::Hooks> hooks_;
  const std::chrono::milliseconds hold_;
  framework::TimerSource& timers_;

  std::mutex state_mutex_;  // guards start_ and stopped_
  std::unique_ptr<platform::HookStart<platform::MouseFilterThread>> start_;
  bool stopped_ = false;

  // Guards filter_ and filter_stopped_, and is held while the presses taken change, so that the
  // last change made is the one the hook keeps.
  std::mutex presses_mutex_;
  platform::MouseFilterThread* filter_ = nullptr;  // the running hook, owned by start_
  bool filter_stopped_ = false;
  std::atomic<bool> acting_{true};  // cleared by stop(): no action starts afterwards

  std::atomic<std::uint32_t> down_mask_{0};  // buttons the hook saw go down and not yet up

  std::mutex queue_mutex_;
  std::condition_variable_any queue_changed_;
  std::deque<Event> queue_;
  std::jthread dispatcher_;

  std::mutex press_mutex_;
  std::uint64_t next_sequence_ = 0;
  std::array<PressRecord, 5> presses_;
};

}  // namespace velto::hotkey_actions
