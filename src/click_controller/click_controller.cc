#include "click_controller/click_controller.h"

#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>
#include <variant>

#include "click_controller/click_commands.h"
#include "config/config_file.h"
#include "config/mode_state.h"
#include "logger/log_events.h"
#include "record/record.h"
#include "screen/monitors.h"
#include "window_guard/window_guard.h"

namespace velto::click_controller {
namespace {

// One line to standard output in one write, so that lines of other threads do not cut into it.
void print_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void print_err(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

template <class T>
std::string optional_number(const std::optional<T>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

// The selector of the stored static-lock target, for the cache update after activation.
window_guard::WindowGuardSpec* stored_target_window(config::AppConfig& live) {
  auto& mode_state = live.behavior.mode_state;
  if (!mode_state || !mode_state->static_lock || !mode_state->static_lock->target) return nullptr;
  auto& target = *mode_state->static_lock->target;
  if (auto* point = std::get_if<config::ScreenPoint>(&target.variant)) {
    return point->window ? &*point->window : nullptr;
  }
  if (auto* relative = std::get_if<config::WindowRelative>(&target.variant)) return &relative->window;
  return nullptr;
}

std::uint64_t saturating_increment(std::atomic<std::uint64_t>& counter) {
  std::uint64_t current = counter.load();
  std::uint64_t next = 0;
  do {
    next = current == std::numeric_limits<std::uint64_t>::max() ? current : current + 1;
  } while (!counter.compare_exchange_weak(current, next));
  return next;
}

// Whether a relative point lies in a rectangle given in client coordinates; 64-bit so that no
// stored coordinate can overflow the comparison.
bool inside(const platform::Rect& outer, platform::Point origin, std::int32_t x, std::int32_t y) {
  const std::int64_t left = std::int64_t{outer.left} - origin.x, right = std::int64_t{outer.right} - origin.x;
  const std::int64_t top = std::int64_t{outer.top} - origin.y, bottom = std::int64_t{outer.bottom} - origin.y;
  return left <= x && x < right && top <= y && y < bottom;
}

}  // namespace

ClickPlatform ClickPlatform::system() {
  auto input = platform::default_input();
  return ClickPlatform{
      .windows = platform::default_windows(),
      .input = input,
      .monitor_by_device = [](std::string_view device) { return screen::monitor_by_device(device); },
      .adapter = std::make_shared<SendInputClickAdapter>(input),
  };
}

ClickController::ClickController(std::shared_ptr<config::SettingsStore> settings, ClickPlatform platform)
    : settings_(std::move(settings)), platform_(std::move(platform)) {}

ClickController::~ClickController() {
  (void)stop_run(std::nullopt, std::nullopt, StopBy::destructor);
  join_retired();
}

void ClickController::set_app_handle(std::shared_ptr<framework::EventEmitter> events) {
  std::shared_ptr<framework::EventEmitter> previous;
  std::lock_guard lock(events_mutex_);
  previous = std::exchange(events_, std::move(events));
}

std::shared_ptr<framework::EventEmitter> ClickController::app_handle() const {
  std::lock_guard lock(events_mutex_);
  return events_;
}

config::AppConfig ClickController::config_snapshot() const { return settings_->snapshot(); }

ClickStatus ClickController::status() const {
  std::lock_guard lock(run_mutex_);
  if (run_) return run_->signals->status.load();
  return ended_in_error_.load() ? ClickStatus::Error : ClickStatus::Idle;
}

std::optional<StopReason> ClickController::last_stop_reason() const {
  std::lock_guard lock(reason_mutex_);
  return last_reason_;
}

bool ClickController::is_session_running(std::uint64_t run_id) const {
  if (run_id != run_counter_.load()) return false;
  std::lock_guard lock(run_mutex_);
  return run_.has_value();
}

std::optional<std::uint64_t> ClickController::run_elapsed_ms() const {
  std::lock_guard lock(clock_mutex_);
  if (!run_start_) return std::nullopt;
  return whole_ms(Clock::now() - *run_start_);
}

void ClickController::record_stop_reason(StopReason reason) {
  std::lock_guard lock(reason_mutex_);
  if (!replaces(last_reason_, reason)) return;
  last_reason_ = reason;
  print_out("Stop reason: " + std::string(stop_reason_name(reason)) + "\n");
}

std::expected<ClickStatus, std::string> ClickController::start_click_loop() {
  const config::AppConfig copy = config_snapshot();
  const auto& behavior = copy.behavior;
  const config::TargetSpec target = config::static_lock_target(behavior.mode_state);
  const TargetKind kind = target_kind(target);

  platform::Point fixed_point;
  bool cursor_unreadable = false;
  if (kind == TargetKind::None) {
    if (auto cursor = platform_.input->cursor_pos()) {
      fixed_point = *cursor;
    } else {
      cursor_unreadable = true;
    }
  } else if (const auto* point = std::get_if<config::ScreenPoint>(&target.variant)) {
    fixed_point = screen_point_physical(*point, behavior.target_meta, platform_.monitor_by_device);
  }

  std::unique_lock run_lock(run_mutex_);
  if (run_) return ClickStatus::Running;
  join_retired();

  if (cursor_unreadable) {
    logger::log_error("target", kCursorUnreadable, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt);
    return std::unexpected(std::string(kCursorUnreadable));
  }

  auto strategy = config::parse_strategy(behavior.strategy);
  if (!strategy) {
    const std::string text = strategy.error().text();
    logger::log_error("strategy", text, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    return std::unexpected("invalid strategy: " + text);
  }

  const std::optional<window_guard::WindowGuardSpec> selector = target_window(target);
  std::optional<std::int32_t> screen_x, screen_y, window_w, window_h;
  if (selector) {
    const auto guard_failure = [&](std::string_view text) {
      logger::log_window_guard_error(text, std::nullopt, selector_json(*selector));
      return std::unexpected(std::string(text));
    };
    auto guarded = window_guard::ensure_foreground(*platform_.windows, *selector);
    if (!guarded) return guard_failure(window_guard_error_text(guarded.error()));
    print_out("[ClickController] 窗口验证成功，更新缓存: hwnd=" + std::to_string(guarded->hwnd) +
              ", pid=" + std::to_string(guarded->pid) + "\n");
    {
      // Saved while the lock is held, so that a concurrent settings update cannot be overwritten on
      // disk by this older copy.
      auto locked = config::lock(*settings_);
      if (auto* stored = stored_target_window(locked.live())) {
        stored->cache_hwnd = guarded->hwnd;
        stored->cache_pid = guarded->pid;
      }
      if (auto saved = config::save(locked.path(), locked.live()); !saved) {
        print_err("保存窗口缓存失败: " + saved.error() + "\n");
      } else {
        print_out("[ClickController] 窗口缓存已保存到配置文件\n");
      }
    }
    if (const auto* relative = std::get_if<config::WindowRelative>(&target.variant)) {
      auto origin = window_guard::client_to_screen(*platform_.windows, *selector, 0, 0);
      if (!origin) return guard_failure(window_guard_error_text(origin.error()));
      auto outer = window_guard::window_rect(*platform_.windows, *selector);
      if (!outer) return guard_failure(window_guard_error_text(outer.error()));
      if (!inside(*outer, *origin, relative->rel_x, relative->rel_y)) return guard_failure(kOutsideWindowText);
      auto on_screen = window_guard::client_to_screen(*platform_.windows, *selector, relative->rel_x, relative->rel_y);
      if (!on_screen) return guard_failure(window_guard_error_text(on_screen.error()));
      screen_x = on_screen->x;
      screen_y = on_screen->y;
      window_w = outer->width();
      window_h = outer->height();
    }
  }

  {
    std::lock_guard lock(reason_mutex_);
    last_reason_.reset();
  }
  ended_in_error_.store(false);
  const std::uint64_t run_id = saturating_increment(run_counter_);
  current_run_id_.store(run_id);

  auto signals = std::make_shared<RunSignals>();
  // Running from the moment the start answers: the recorder and the runtime ask the status right
  // after a start, before the loop's thread may have begun.
  signals->status.store(ClickStatus::Running);
  LoopPlan plan{
      .run_id = run_id,
      .kind = kind,
      .fixed_point = fixed_point,
      .target_selector = kind == TargetKind::WindowRelative ? selector : std::nullopt,
      .run_selector = selector,
      .strategy = *strategy,
      .button = behavior.click_button,
      .max_duration_ms = behavior.max_duration_ms,
      .signals = signals,
      .events = app_handle(),
      .adapter = platform_.adapter,
      .windows = platform_.windows,
      .input = platform_.input,
  };
  if (const auto* relative = std::get_if<config::WindowRelative>(&target.variant)) {
    plan.rel_x = relative->rel_x;
    plan.rel_y = relative->rel_y;
  }

  ClickRun run;
  run.id = run_id;
  run.signals = signals;
  const auto started = Clock::now();
  try {
    run.loop = std::jthread(click_loop, std::move(plan));
    run.supervisor = std::jthread([this, run_id, signals, max = behavior.max_duration_ms, started](std::stop_token cancel) {
      supervise(std::move(cancel), run_id, signals, max, started);
    });
  } catch (const std::system_error& error) {
    if (run.loop.joinable()) {
      signals->stop.store(true);
      signals->wake();
      run.loop.join();
    }
    return std::unexpected("failed to spawn click thread: " + error.code().message());
  }
  {
    std::lock_guard lock(clock_mutex_);
    run_start_ = started;
  }
  run_ = std::move(run);
  run_lock.unlock();

  logger::ClickStart record;
  record.run_id = run_id;
  record.interval_ms = behavior.interval_ms;
  record.min_interval_ms = config::MIN_INTERVAL_MS;
  record.max_duration_ms = behavior.max_duration_ms;
  record.button = std::string(record::enum_name(behavior.click_button));
  record.target_type = std::string(target_kind_text(kind));
  if (const auto* point = std::get_if<config::ScreenPoint>(&target.variant)) {
    record.target_x = point->x;
    record.target_y = point->y;
  } else if (const auto* relative = std::get_if<config::WindowRelative>(&target.variant)) {
    record.target_x = relative->rel_x;
    record.target_y = relative->rel_y;
  }
  record.target_screen_x = screen_x;
  record.target_screen_y = screen_y;
  if (selector) record.target_hwnd = selector->hwnd;
  record.target_client_w = window_w;
  record.target_client_h = window_h;
  if (behavior.target_meta) {
    record.target_screen_device = behavior.target_meta->device;
    record.target_scale_factor = behavior.target_meta->scale_factor;
  }
  if (selector) record.window_guard_json = selector_json(*selector);
  record.intent_id = behavior.intent_id;
  record.strategy_name = behavior.strategy.id;
  record.strategy_params = behavior.strategy.params;
  logger::log_click_start(record);
  return ClickStatus::Running;
}

std::expected<ClickStatus, std::string> ClickController::stop_click_loop(std::optional<StopReason> reason) {
  return stop_run(reason, std::nullopt, StopBy::caller);
}

std::expected<ClickStatus, std::string> ClickController::stop_run(std::optional<StopReason> reason,
                                                                  std::optional<std::uint64_t> only_run, StopBy by,
                                                                  bool errored) {
  // An event listener runs on a loop's thread: a stop from there could never join it, and must not
  // even wait for the run lock, which a stop elsewhere holds while it joins that very thread.
  if (on_click_loop_thread()) return std::unexpected(std::string(kStopFromLoop));
  std::jthread supervisor;
  {
    std::lock_guard run_lock(run_mutex_);
    if (only_run && (run_counter_.load() != *only_run || !run_ || run_->id != *only_run)) return ClickStatus::Stopped;
    if (!run_) {
      if (reason) record_stop_reason(*reason);
      return ClickStatus::Stopped;
    }
    ClickRun run = std::move(*run_);
    run_.reset();
    run.signals->stop.store(true);
    run.signals->wake();
    run.loop.join();
    if (errored) {
      ended_in_error_.store(true);
    } else {
      run.signals->status.store(ClickStatus::Stopped);
    }
    const std::uint64_t run_id = current_run_id_.load();
    const auto elapsed = run_elapsed_ms();
    if (reason) record_stop_reason(*reason);
    if (by != StopBy::destructor) {
      std::string_view code = errored ? stop_reason_code(StopReason::RateLimitExceeded) : kUserStopCode;
      if (const auto stored = last_stop_reason()) {
        code = stop_reason_code(*stored);
      } else if (reason) {
        code = stop_reason_code(*reason);
      }
      logger::log_click_stop(run_id != 0 ? std::optional(run_id) : std::nullopt, code, elapsed);
    }
    current_run_id_.store(0);
    {
      std::lock_guard lock(clock_mutex_);
      run_start_.reset();
    }
    if (by == StopBy::supervisor) {
      // Still under the run lock, so that a destructor waiting for it finds this thread to join.
      std::lock_guard lock(retired_mutex_);
      retired_.push_back(std::move(run.supervisor));
    } else {
      supervisor = std::move(run.supervisor);
    }
  }
  // Outside the run lock: the supervisor may be waiting for it to stop this very run, and then
  // finds the run gone.
  if (supervisor.joinable()) {
    supervisor.request_stop();
    supervisor.join();
  }
  return ClickStatus::Stopped;
}

void ClickController::supervise(std::stop_token cancel, std::uint64_t run_id, std::shared_ptr<RunSignals> signals,
                                std::optional<std::uint64_t> max_duration_ms, Clock::time_point started) {
  std::optional<Clock::time_point> deadline;
  if (max_duration_ms) deadline = saturating_add(started, saturating_ms(*max_duration_ms));
  const auto end = signals->wait_for_end(cancel, deadline);
  if (cancel.stop_requested()) return;
  if (end) {
    if (end->kind == LoopEnd::Kind::ClickFailed) {
      (void)stop_run(std::nullopt, run_id, StopBy::supervisor, true);
    } else {
      (void)stop_run(end->reason, run_id, StopBy::supervisor);
    }
  } else {
    if (!is_session_running(run_id)) return;
    logger::log_watchdog_fired(run_id, *max_duration_ms, run_elapsed_ms());
    (void)stop_run(StopReason::DurationExceeded, run_id, StopBy::supervisor);
  }
  // A run that ended by itself (its maximum duration, a window check, a failed click) has no caller
  // to hear the answer: the pages learn it here, or they would show the run as going on.
  if (auto events = app_handle()) {
    (void)events->emit(kStatusChangedEvent, record::to_text(status_response(*this, status())));
  }
}

void ClickController::join_retired() {
  std::vector<std::jthread> finished;
  {
    std::lock_guard lock(retired_mutex_);
    finished.swap(retired_);
  }
  finished.clear();
}

std::string startup_report(const config::AppConfig& config) {
  const config::TargetSpec target = config::static_lock_target(config.behavior.mode_state);
  std::string text = "[ClickController] ===== 启动时配置检查 =====\n";
  text += "[ClickController] static_lock_target: " + debug_text(target) + "\n";
  if (const auto selector = target_window(target)) {
    text += "[ClickController] 窗口信息: exe='" + selector->exe + "'\n";
    text += "[ClickController] 缓存信息: cache_hwnd=" + optional_number(selector->cache_hwnd) +
            ", cache_pid=" + optional_number(selector->cache_pid) + "\n";
    text += selector->cache_hwnd ? "[ClickController] ✅ 发现缓存，将优先使用\n"
                                 : "[ClickController] ⚠️ 没有缓存，将进行全量查找\n";
  }
  text += "[ClickController] =========================\n";
  return text;
}

std::shared_ptr<ClickController> startup_config_check(const std::filesystem::path& config_path,
                                                      config::AppConfig loaded, ClickPlatform platform) {
  auto controller = std::make_shared<ClickController>(
      std::make_shared<config::SettingsStore>(config_path, std::move(loaded)), std::move(platform));
  {
    auto locked = config::lock(controller->settings());
    print_out(startup_report(locked.live()));
  }
  auto locked = config::lock(controller->settings());
  if (auto saved = config::save(locked.path(), locked.live()); !saved) {
    print_err("保存初始配置失败: " + saved.error() + "\n");
  }
  return controller;
}

}  // namespace velto::click_controller
