// Scripted stand-ins for the picker's hook, system cursors and desktop: the test sends mouse events
// by hand and reads back what was installed, stopped, replaced, restored and captured.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "picker/pick_cursor.h"
#include "picker/pick_hook.h"
#include "picker/pick_screen.h"
#include "screen/capture_name.h"
#include "support/eventually.h"

namespace velto::picker::testing {

using namespace std::chrono_literals;

using velto::testing::eventually;

// A hook whose events the test sends by hand, on the test thread.
class FakeHooks : public PickHooks, public std::enable_shared_from_this<FakeHooks> {
 public:
  // Keeps the hooks alive: the picker may stop a thread after the test has let go of them.
  class Thread : public PickHookThread {
   public:
    explicit Thread(std::shared_ptr<FakeHooks> hooks) : hooks_(std::move(hooks)) {}
    void stop() override {
      std::unique_lock lock(hooks_->mutex);
      hooks_->released.wait(lock, [&] { return !hooks_->hang_on_stop; });
      hooks_->callback = nullptr;
      ++hooks_->stopped;
    }

   private:
    std::shared_ptr<FakeHooks> hooks_;
  };

  std::expected<std::unique_ptr<PickHookThread>, std::string> start(
      std::function<void(const PickMouseEvent&)> on_event) override {
    {
      std::unique_lock lock(mutex);
      ++starts;
      released.wait(lock, [&] { return !hold_start; });
      if (start_throws) throw std::runtime_error("no display");
      if (!start_error.empty()) return std::unexpected(start_error);
      callback = std::move(on_event);
    }
    return std::make_unique<Thread>(shared_from_this());
  }

  bool running() {
    std::lock_guard lock(mutex);
    return static_cast<bool>(callback);
  }
  void send(std::uint32_t message, std::int32_t x, std::int32_t y) {
    std::function<void(const PickMouseEvent&)> hook;
    {
      std::lock_guard lock(mutex);
      hook = callback;
    }
    ASSERT_TRUE(hook) << "no hook is installed";
    hook(PickMouseEvent{message, x, y});
  }
  void release_start() {
    std::lock_guard lock(mutex);
    hold_start = false;
    released.notify_all();
  }
  // Stops hang (as a hook thread that does not end) until the test lets them finish.
  void hang_stops() {
    std::lock_guard lock(mutex);
    hang_on_stop = true;
  }
  void release_stops() {
    std::lock_guard lock(mutex);
    hang_on_stop = false;
    released.notify_all();
  }

  std::mutex mutex;
  std::condition_variable released;
  std::function<void(const PickMouseEvent&)> callback;
  bool hold_start = false;
  bool start_throws = false;
  std::string start_error;
  bool hang_on_stop = false;
  int starts = 0;
  std::atomic<int> stopped = 0;
};

class FakeCursors : public CursorSystem {
 public:
  std::expected<void, std::string> replace(const CursorPicture& picture, std::span<const std::uint32_t> ids) override {
    std::lock_guard lock(mutex);
    if (!fail_with.empty()) return std::unexpected(fail_with);
    ids_.assign(ids.begin(), ids.end());
    size = picture.width;
    replaced = true;
    return {};
  }
  void restore() override {
    std::lock_guard lock(mutex);
    replaced = false;
    ++restores;
  }
  bool is_replaced() {
    std::lock_guard lock(mutex);
    return replaced;
  }

  std::mutex mutex;
  std::vector<std::uint32_t> ids_;
  int size = 0;
  bool replaced = false;
  int restores = 0;
  std::string fail_with;
};

// A desktop with one window (its client area at (100, 80)) on one 1920 x 1080 monitor "DP-1" at
// scale 1.25; a capture is recorded and answered with `capture_path`.
class FakeScreen : public PickScreen {
 public:
  std::optional<window_guard::WindowGuardSpec> window_at(std::int32_t, std::int32_t) override { return window; }
  std::optional<screen::MonitorInfo> monitor_at(std::int32_t, std::int32_t) override { return monitor; }
  std::optional<platform::Point> client_origin(std::uint64_t hwnd) override {
    return hwnd == window_hwnd ? origin : std::nullopt;
  }
  std::optional<std::string> capture(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) override {
    captured = screen::CaptureArea{x, y, w, h};
    return capture_path;
  }

  std::uint64_t window_hwnd = 0x400007;
  std::optional<window_guard::WindowGuardSpec> window =
      window_guard::WindowGuardSpec{.hwnd = 0x400007, .pid = 77, .exe = "/usr/bin/editor", .class_name = "Editor"};
  std::optional<screen::MonitorInfo> monitor = [] {
    screen::MonitorInfo m;
    m.device = "DP-1";
    m.scale_factor = 1.25f;
    m.bounds_physical = {0, 0, 1920, 1080};
    return m;
  }();
  std::optional<platform::Point> origin = platform::Point{100, 80};
  std::optional<std::string> capture_path = "/run/user/1/velto/captures/1_a.png";
  std::optional<screen::CaptureArea> captured;
};

}  // namespace velto::picker::testing
