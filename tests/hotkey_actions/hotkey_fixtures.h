// What the live-hotkey tests share: a shortcut service that records its registrations and refuses
// chosen texts, a mouse hook the test feeds by hand (for input the X server cannot produce: a real,
// not synthesised mouse), the events the App sent, and a main window whose visibility the hotkeys
// toggle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "framework/fake_window_host.h"
#include "hotkey_actions/actions.h"
#include "hotkey_actions/global_shortcuts.h"
#include "platform/hooks.h"
#include "support/eventually.h"

namespace velto::hotkey_actions::testing {

using namespace std::chrono_literals;

using velto::testing::eventually;

// An App whose blocking pool has one thread, so that its work runs in the order it was handed in
// and blocking_work_done() is a barrier behind all of it.
inline framework::AppOptions one_blocking_thread() {
  return framework::AppOptions{"com.velto.test", {.async_threads = 1, .max_blocking_threads = 1}};
}

// Returns once everything handed to the blocking pool of `app` (made with one_blocking_thread())
// before the call has run: what the hotkey actions did is all there to be counted.
inline bool blocking_work_done(framework::App& app) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  if (!app.jobs().spawn_blocking([done] { done->set_value(); })) return false;
  return finished.wait_for(velto::testing::kEventuallyTimeout) == std::future_status::ready;
}

class FakeShortcuts final : public GlobalShortcuts {
 public:
  std::expected<void, std::string> register_shortcut(std::string_view text, ShortcutHandler handler) override {
    std::lock_guard lock(mutex_);
    if (auto refused = refusals.find(std::string(text)); refused != refusals.end()) {
      return std::unexpected(refused->second);
    }
    handlers_[std::string(text)] = std::move(handler);
    return {};
  }
  void unregister_all() override {
    std::lock_guard lock(mutex_);
    handlers_.clear();
    ++unregister_calls;
  }
  std::vector<std::string> registered() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [text, handler] : handlers_) out.push_back(text);
    return out;
  }
  // As the key grabs do when the shortcut changes state; false when it is not registered.
  bool fire(const std::string& text, ShortcutState state) {
    ShortcutHandler handler;
    {
      std::lock_guard lock(mutex_);
      auto found = handlers_.find(text);
      if (found == handlers_.end()) return false;
      handler = found->second;
    }
    handler(state);
    return true;
  }

  std::map<std::string, std::string> refusals;  // text -> the error it gets
  int unregister_calls = 0;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ShortcutHandler> handlers_;
};

// A mouse hook fed by the test. start_mouse_filter may be made slow or failing.
class ScriptedHooks final : public platform::Hooks {
 public:
  class Thread final : public platform::MouseFilterThread {
   public:
    explicit Thread(ScriptedHooks& owner) : owner_(owner) {}
    void stop() override { owner_.clear(); }
    ~Thread() override { stop(); }
    std::expected<void, std::string> filter_presses(const platform::FilteredPresses& presses) override {
      return owner_.take(presses);
    }

   private:
    ScriptedHooks& owner_;
  };

  std::expected<std::unique_ptr<platform::HookThread>, std::string> start_hooks(platform::HookCallbacks callbacks) override {
    begin_start();
    if (failure) return std::unexpected(*failure);
    std::lock_guard lock(mutex_);
    ++starts;
    observer_ = std::move(callbacks.mouse);
    return std::make_unique<Thread>(*this);
  }
  std::expected<std::unique_ptr<platform::MouseFilterThread>, std::string> start_mouse_filter(
      platform::MouseFilterCallbacks callbacks) override {
    begin_start();
    if (failure) return std::unexpected(*failure);
    std::lock_guard lock(mutex_);
    ++starts;
    taken_.push_back(callbacks.presses);
    filter_ = std::move(callbacks);
    return std::make_unique<Thread>(*this);
  }

  // The presses the filter was told to take: at its start, then at each change, in order.
  std::vector<platform::FilteredPresses> taken() {
    std::lock_guard lock(mutex_);
    return taken_;
  }
  // Set: taking presses fails with this reason (another program holds them).
  std::optional<std::string> taking_refused;

  // A press as the filter reports it; answers whether it was swallowed (nullopt: no hook).
  std::optional<bool> press(const platform::MouseHookEvent& event) {
    std::function<bool(const platform::MouseHookEvent&)> call;
    {
      std::lock_guard lock(mutex_);
      call = filter_.press;
    }
    if (!call) return std::nullopt;
    return call(event);
  }
  void other(const platform::MouseHookEvent& event) {
    std::function<void(const platform::MouseHookEvent&)> call;
    {
      std::lock_guard lock(mutex_);
      call = filter_.other ? filter_.other : observer_;
    }
    if (call) call(event);
  }
  int start_count() {
    std::lock_guard lock(mutex_);
    return starts;
  }

  int attempt_count() {
    std::lock_guard lock(mutex_);
    return attempts;
  }

  // Holds every start until the test calls let_starts_finish(): a hook that comes up late, as late
  // as the test wants, whatever the machine's speed.
  void hold_starts() { held_ = true; }
  void let_starts_finish() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }

  std::optional<std::string> failure;

 private:
  void begin_start() {
    std::unique_lock lock(mutex_);
    ++attempts;
    released_.wait(lock, [this] { return !held_; });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    filter_ = {};
    observer_ = {};
  }
  std::expected<void, std::string> take(const platform::FilteredPresses& presses) {
    std::lock_guard lock(mutex_);
    taken_.push_back(presses);
    if (taking_refused) return std::unexpected(*taking_refused);
    return {};
  }
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  int starts = 0;
  int attempts = 0;
  platform::MouseFilterCallbacks filter_;
  std::function<void(const platform::MouseHookEvent&)> observer_;
  std::vector<platform::FilteredPresses> taken_;
};

// Mouse events as the hook reports them.
inline platform::MouseHookEvent button_event(std::uint32_t message, std::uint32_t modifiers = 0, std::uint32_t xbutton = 0,
                                             bool injected = false) {
  platform::MouseHookEvent event;
  event.message = message;
  event.pt = {50, 60};
  event.mouse_data = xbutton << 16;
  event.flags = injected ? platform::kLlmhfInjected : 0u;
  event.modifiers = modifiers;
  return event;
}

struct SentEvent {
  std::string name;
  nlohmann::json payload;
};

// Every event of the given names that the App sent, in order.
class SentEvents {
 public:
  SentEvents(framework::App& app, std::vector<std::string> names) {
    for (auto& name : names) {
      app.listen(name, [this](const framework::Event& event) {
        {
          std::lock_guard lock(mutex_);
          sent_.push_back({std::string(event.name), nlohmann::json::parse(event.payload_json)});
        }
      });
    }
  }
  std::vector<SentEvent> named(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<SentEvent> out;
    for (const auto& e : sent_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  std::size_t count(const std::string& name) const { return named(name).size(); }
  bool wait_for(const std::string& name, std::size_t count,
                std::chrono::milliseconds timeout = velto::testing::kEventuallyTimeout) const {
    return eventually([&] { return this->count(name) >= count; }, timeout);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SentEvent> sent_;
};

// The main window's stand-in: a page that records its events, and a visibility that the hotkeys
// toggle, with every window operation recorded in order.
class ToggledWindow final : public framework::testing::FakeWindow {
 public:
  using FakeWindow::FakeWindow;
  std::vector<std::string> operations() const {
    std::lock_guard lock(mutex);
    return ops;
  }
  bool visible_now() const {
    std::lock_guard lock(mutex);
    return visible;
  }
  void record(std::string op) {
    std::lock_guard lock(mutex);
    ops.push_back(std::move(op));
  }

  mutable std::mutex mutex;
  bool visible = true;
  bool visibility_unreadable = false;
  std::vector<std::string> ops;
};

class ToggledWindowVisibility final : public WindowVisibility {
 public:
  std::expected<bool, std::string> is_visible(framework::Window& window) override {
    auto& w = as(window);
    std::lock_guard lock(w.mutex);
    if (w.visibility_unreadable) return std::unexpected(std::string("window is gone"));
    return w.visible;
  }
  std::expected<void, std::string> set_skip_taskbar(framework::Window& window, bool skip) override {
    as(window).record(skip ? "skip_taskbar true" : "skip_taskbar false");
    return {};
  }
  std::expected<void, std::string> unminimize(framework::Window& window) override {
    as(window).record("unminimize");
    return {};
  }
  std::expected<void, std::string> show(framework::Window& window) override {
    set(window, true, "show");
    return {};
  }
  std::expected<void, std::string> hide(framework::Window& window) override {
    set(window, false, "hide");
    return {};
  }
  std::expected<void, std::string> set_focus(framework::Window& window) override {
    as(window).record("set_focus");
    return {};
  }

 private:
  static ToggledWindow& as(framework::Window& window) { return dynamic_cast<ToggledWindow&>(window); }
  static void set(framework::Window& window, bool visible, std::string op) {
    auto& w = as(window);
    {
      std::lock_guard lock(w.mutex);
      w.visible = visible;
    }
    w.record(std::move(op));
  }
};

// A host with the main window "new" as a ToggledWindow.
class ToggledHost final : public framework::WindowHost {
 public:
  ToggledHost() : log(std::make_shared<framework::testing::DeliveryLog>()),
                  main(std::make_shared<ToggledWindow>(std::string(kMainWindowLabel), log)) {}
  std::shared_ptr<framework::Window> find(std::string_view label) override {
    return label == kMainWindowLabel ? main : nullptr;
  }
  std::vector<std::shared_ptr<framework::Window>> list() override { return {main}; }

  std::shared_ptr<framework::testing::DeliveryLog> log;
  std::shared_ptr<ToggledWindow> main;
};

}  // namespace velto::hotkey_actions::testing
