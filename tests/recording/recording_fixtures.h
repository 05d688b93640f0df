// What the recorder tests share: a scripted desktop (windows with their process, class, title,
// rectangles and owner, a foreground window; the window under a point is the topmost that holds it),
// hooks the test fires by hand through the real hook procedures, and a clock the test sets.
#pragma once

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/hooks.h"
#include "platform/input.h"
#include "platform/system.h"
#include "platform/windows.h"
#include "recording/windows_hook.h"

namespace velto::recording::testing {

struct FakeWindow {
  std::uint32_t pid = 0;
  std::string klass;
  std::string title;
  platform::Rect rect;    // outer
  platform::Rect client;  // client area on the screen
  std::uint64_t owner = 0;
};

class FakeDesktop final : public platform::Windows {
 public:
  // Adds a window on top of the others.
  void add(std::uint64_t hwnd, FakeWindow window) {
    std::lock_guard lock(mutex_);
    windows_[hwnd] = window;
    stacking_.insert(stacking_.begin(), hwnd);
  }
  void remove(std::uint64_t hwnd) {
    std::lock_guard lock(mutex_);
    windows_.erase(hwnd);
    std::erase(stacking_, hwnd);
    if (foreground_ == hwnd) foreground_ = 0;
  }
  void set_foreground(std::uint64_t hwnd) {
    std::lock_guard lock(mutex_);
    foreground_ = hwnd;
  }

  std::vector<platform::Hwnd> enum_windows() override {
    std::lock_guard lock(mutex_);
    return stacking_;
  }
  bool is_window(platform::Hwnd hwnd) override {
    std::lock_guard lock(mutex_);
    return windows_.contains(hwnd);
  }
  std::uint32_t window_process_id(platform::Hwnd hwnd) override {
    auto w = find(hwnd);
    return w ? w->pid : 0;
  }
  std::optional<std::string> class_name(platform::Hwnd hwnd) override {
    auto w = find(hwnd);
    return w ? std::optional(w->klass) : std::nullopt;
  }
  std::optional<std::string> window_text(platform::Hwnd hwnd) override {
    auto w = find(hwnd);
    return w ? std::optional(w->title) : std::nullopt;
  }
  bool is_visible(platform::Hwnd hwnd) override { return is_window(hwnd); }
  bool is_iconic(platform::Hwnd) override { return false; }
  platform::Hwnd foreground_window() override {
    std::lock_guard lock(mutex_);
    return foreground_;
  }
  bool set_foreground_window(platform::Hwnd hwnd) override {
    set_foreground(hwnd);
    return true;
  }
  bool restore_window(platform::Hwnd hwnd) override { return is_window(hwnd); }
  std::optional<platform::Rect> window_rect(platform::Hwnd hwnd) override {
    auto w = find(hwnd);
    return w ? std::optional(w->rect) : std::nullopt;
  }
  std::optional<platform::Rect> client_rect_on_screen(platform::Hwnd hwnd) override {
    auto w = find(hwnd);
    return w ? std::optional(w->client) : std::nullopt;
  }
  std::optional<platform::Point> client_to_screen(platform::Hwnd hwnd, platform::Point p) override {
    auto w = find(hwnd);
    if (!w) return std::nullopt;
    return platform::Point{p.x + w->client.left, p.y + w->client.top};
  }
  platform::Hwnd window_from_point(platform::Point p) override {
    std::lock_guard lock(mutex_);
    for (auto hwnd : stacking_) {
      if (windows_.at(hwnd).rect.contains(p)) return hwnd;
    }
    return 0;
  }
  platform::Hwnd root_owner(platform::Hwnd hwnd) override {
    std::lock_guard lock(mutex_);
    if (!windows_.contains(hwnd)) return 0;
    while (windows_.contains(hwnd) && windows_.at(hwnd).owner != 0) hwnd = windows_.at(hwnd).owner;
    return hwnd;
  }
  platform::Hwnd desktop_window() override { return 1; }

 private:
  std::optional<FakeWindow> find(platform::Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(hwnd);
    if (found == windows_.end()) return std::nullopt;
    return found->second;
  }
  std::mutex mutex_;
  std::map<std::uint64_t, FakeWindow> windows_;
  std::vector<std::uint64_t> stacking_;  // topmost first
  std::uint64_t foreground_ = 0;
};

// Hooks whose events the test sends; they reach the real hook procedures on the test's thread.
class ScriptedHooks final : public platform::Hooks {
 public:
  class Thread final : public platform::HookThread {
   public:
    explicit Thread(ScriptedHooks& owner) : owner_(owner) {}
    void stop() override {
      std::lock_guard lock(owner_.mutex_);
      owner_.callbacks_ = {};
    }
    // A drain that lasts until the test lets it end (drain_hold), as on a machine that is behind.
    std::uint64_t stop_after_drain(std::chrono::milliseconds) override {
      ++owner_.drains;
      if (owner_.drain_hold.valid()) owner_.drain_hold.wait();
      stop();
      return owner_.left_unhandled;
    }
    ~Thread() override { stop(); }

   private:
    ScriptedHooks& owner_;
  };

  std::expected<std::unique_ptr<platform::HookThread>, std::string> start_hooks(platform::HookCallbacks callbacks) override {
    if (hold.valid()) hold.wait();  // a platform that does not answer until the test lets it
    std::lock_guard lock(mutex_);
    if (failure) return std::unexpected(*failure);
    callbacks_ = std::move(callbacks);
    ++starts;
    return std::make_unique<Thread>(*this);
  }
  std::expected<std::unique_ptr<platform::MouseFilterThread>, std::string> start_mouse_filter(
      platform::MouseFilterCallbacks) override {
    return std::unexpected("not scripted");
  }

  // False when no hook is running.
  // A move reaches the raw handler first, as every motion does.
  bool mouse(std::uint32_t message, platform::Point pt, std::uint32_t modifiers = 0, std::uint32_t flags = 0) {
    auto call = callbacks().mouse;
    if (!call) return false;
    if (message == platform::kWmMouseMove) move_to(pt);
    call(platform::MouseHookEvent{message, pt, 0, flags, 0, modifiers});
    return true;
  }
  bool key(std::uint32_t message, std::uint32_t vk, std::uint32_t modifiers = 0) {
    auto call = callbacks().keyboard;
    if (!call) return false;
    call(platform::KeyboardHookEvent{message, vk, 0x1E, 0, 0, modifiers});
    return true;
  }
  // Motion of an absolute device to `pt`.
  bool move_to(platform::Point pt) {
    auto call = callbacks().raw_mouse;
    if (!call) return false;
    call(platform::RawMouseEvent{pt.x, pt.y, 0, platform::kLlmhfInjected, true, pt, 0});
    return true;
  }

  std::optional<std::string> failure;
  std::shared_future<void> hold;
  std::shared_future<void> drain_hold;
  std::atomic<int> drains{0};
  std::uint64_t left_unhandled = 0;  // what the drain reports as left
  int starts = 0;
  bool running() { return static_cast<bool>(callbacks().mouse); }

 private:
  platform::HookCallbacks callbacks() {
    std::lock_guard lock(mutex_);
    return callbacks_;
  }
  std::mutex mutex_;
  platform::HookCallbacks callbacks_;
};

class SetClock final : public platform::System {
 public:
  std::uint64_t now = 5000;
  std::uint64_t tick_count_ms() override { return now; }
  std::string os_version_text() override { return "test"; }
  std::uint32_t text_scale_percent() override { return 100; }
  std::expected<void, std::string> open_with_default_application(std::string_view) override {
    return std::unexpected("not here");
  }
  std::expected<std::uint32_t, std::string> start_program(const std::string&, const std::vector<std::string>&) override {
    return std::unexpected("not here");
  }
};

}  // namespace velto::recording::testing
