// What the click controller's tests share: the process-wide log written to a private folder and
// read back, an in-memory event emitter, a click adapter that records when it was asked to click
// (for the headless tests, which must not move the real pointer, and for the failure paths a real X
// server cannot produce), an input whose cursor cannot be read, and the settings of a run.
#pragma once

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "click_controller/click_controller.h"
#include "config/app_config.h"
#include "config/settings_store.h"
#include "framework/event_emitter.h"
#include "logger/log_setup.h"
#include "platform/input.h"
#include "support/eventually.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace velto::click_controller::testing {

using namespace std::chrono_literals;

// The log of the whole test process, installed once (the click loop logs from its own threads, so
// a thread-scoped log would miss its lines).
class ProcessLog {
 public:
  static ProcessLog& get() {
    static ProcessLog log;
    return log;
  }
  // How many lines the file holds once what was logged so far is written; lines after a mark belong
  // to what the test did next.
  std::size_t mark() {
    settle();
    return lines().size();
  }
  std::vector<nlohmann::ordered_json> since(std::size_t mark) {
    auto all = lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
  }
  // The lines after `mark` whose event field is `event`, once `count` of them are written (or the
  // wait for them gave up).
  std::vector<nlohmann::ordered_json> events(std::size_t mark, const std::string& event, std::size_t count = 1) {
    std::vector<nlohmann::ordered_json> found;
    velto::testing::eventually([&] {
      settle();
      found.clear();
      for (auto& line : since(mark)) {
        if (line["fields"].value("event", "") == event) found.push_back(std::move(line));
      }
      return found.size() >= count;
    });
    return found;
  }
  // Returns once the writer has put out everything logged so far.
  void settle() {
    if (guard_) guard_->flush();
  }

 private:
  ProcessLog() {
    const auto when = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::sys_days(std::chrono::year(2025) / 3 / 4));
    auto layer = logger::init_in_dir(dir_.path(), [when] { return when; });
    EXPECT_TRUE(layer) << layer.error();
    if (!layer) return;
    EXPECT_TRUE(logger::install_process_wide(layer->facility));
    guard_.emplace(std::move(layer->writer_guard));
    file_ = dir_.path() / "tolvane.log.jsonl.2025-03-04";
  }
  std::vector<nlohmann::ordered_json> lines() {
    if (!std::filesystem::exists(file_)) return {};
    std::vector<nlohmann::ordered_json> parsed;
    for (const auto& line : velto::testing::read_lines(file_)) {
      if (auto value = nlohmann::ordered_json::parse(line, nullptr, false); !value.is_discarded()) parsed.push_back(value);
    }
    return parsed;
  }

  velto::testing::TempDir dir_;
  std::optional<logger::WriterGuard> guard_;
  std::filesystem::path file_;
};

struct SentEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

// The pages as the controller sees them: every event sent, in order.
class EventRecorder final : public framework::EventEmitter {
 public:
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({std::string(event), nlohmann::ordered_json::parse(payload_json)});
    return {};
  }
  std::vector<SentEvent> named(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<SentEvent> found;
    for (const auto& e : sent_) {
      if (e.name == name) found.push_back(e);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<SentEvent> sent_;
};

// Records each click with the time it was asked for. A click may be made to take longer, or to fail.
class RecordingAdapter final : public ClickAdapter {
 public:
  struct Click {
    platform::Point point;
    config::ClickButtonPref button;
    Clock::time_point when;
  };
  std::function<std::optional<ClickError>(std::size_t index)> fail;  // the error of the index-th click
  std::function<Clock::duration(std::size_t index)> duration;          // how long the index-th click takes

  std::expected<void, ClickError> click(std::int32_t x, std::int32_t y, config::ClickButtonPref button) const override {
    const auto when = Clock::now();
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      index = clicks_.size();
      clicks_.push_back({{x, y}, button, when});
    }
    changed_.notify_all();
    // A slow click is the behaviour some tests need; it can only get slower on a loaded machine.
    if (duration) std::this_thread::sleep_for(duration(index));
    if (fail) {
      if (auto error = fail(index)) return std::unexpected(*error);
    }
    return {};
  }
  std::vector<Click> clicks() const {
    std::lock_guard lock(mutex_);
    return clicks_;
  }
  bool wait_for_clicks(std::size_t count, std::chrono::milliseconds timeout = 2s) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return clicks_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::vector<Click> clicks_;
};

// An input whose cursor reads as `cursor` (none: unreadable) and that sends nothing.
class CursorOnlyInput final : public platform::Input {
 public:
  explicit CursorOnlyInput(std::optional<platform::Point> cursor) : cursor_(cursor) {}
  unsigned send_input(std::span<const platform::InputRecord>) override { return 0; }
  std::uint32_t last_error() override { return 0; }
  void mouse_event(std::uint32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint64_t) override {}
  bool set_cursor_pos(platform::Point) override { return false; }
  std::optional<platform::Point> cursor_pos() override { return cursor_; }
  std::uint16_t key_state(std::uint16_t) override { return 0; }

 private:
  std::optional<platform::Point> cursor_;
};

// Settings for a run at a screen point (no window) with a fixed interval.
inline config::AppConfig screen_point_settings(std::int32_t x, std::int32_t y, std::uint64_t interval_ms,
                                               std::optional<std::uint64_t> max_duration_ms = std::nullopt) {
  config::AppConfig settings = config::default_app_config();
  settings.behavior.interval_ms = interval_ms;
  settings.behavior.strategy = config::fixed_interval_strategy(interval_ms);
  settings.behavior.max_duration_ms = max_duration_ms;
  config::ModeState mode_state;
  mode_state.static_lock = config::ModeStateStaticLock{.target = config::TargetSpec{config::ScreenPoint{x, y, std::nullopt}}};
  settings.behavior.mode_state = mode_state;
  return settings;
}

// A controller on `settings` (saved under `dir`) that clicks through `adapter` and reads the cursor
// from `input`; it never touches the X server unless the settings name a window.
inline std::shared_ptr<ClickController> headless_controller(const std::filesystem::path& dir, config::AppConfig settings,
                                                            std::shared_ptr<const ClickAdapter> adapter,
                                                            std::shared_ptr<platform::Input> input = nullptr) {
  ClickPlatform platform{
      .windows = platform::default_windows(),
      .input = input ? std::move(input) : std::make_shared<CursorOnlyInput>(platform::Point{5, 6}),
      .monitor_by_device = [](std::string_view) { return std::optional<screen::MonitorInfo>(); },
      .adapter = std::move(adapter),
  };
  return std::make_shared<ClickController>(
      std::make_shared<config::SettingsStore>(dir / "config.json", std::move(settings)), std::move(platform));
}

// Whether a thread of this process carries `name`.
inline bool has_thread_named(const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) return true;
  }
  return false;
}

// The threads of this process now.
inline std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The thread count once it reaches `expected` (or the wait gave up). A joined thread has ended, but
// the kernel may list it under /proc a moment longer, more so on a loaded machine.
inline std::size_t thread_count_settled_at(std::size_t expected) {
  std::size_t count = thread_count();
  velto::testing::eventually([&] { return (count = thread_count()) == expected; });
  return count;
}

}  // namespace velto::click_controller::testing
