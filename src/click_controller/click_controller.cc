#include "click_controller/click_controller.h"

#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>
#include <variant>

#include "click_controller/click_commands.h"
#include "config/config_file.h"
#include "config/mode_state.h"
#include "framework/event_emitter.h"
#include "logger/log_events.h"
#include "platform/input_lock.h"
#include "json_record/record.h"
#include "screen/monitor_records.h"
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

// The stored target as a start reads it from its copy of the settings, before it takes the run
// lock: the target, its kind, and the point a run without a window point clicks (the cursor as it
// is at the start, or a screen point in physical pixels).
struct StartTarget {
  config::TargetSpec spec;
  TargetKind kind = TargetKind::None;
  platform::Point fixed_point;
  bool cursor_unreadable = false;
};

StartTarget read_start_target(const config::BehaviorConfig& behavior, const ClickPlatform& platform) {
  StartTarget target{.spec = config::static_lock_target(behavior.mode_state)};
  target.kind = target_kind(target.spec);
  if (target.kind == TargetKind::None) {
    if (auto cursor = platform.input->cursor_pos()) {
      target.fixed_point = *cursor;
    } else {
      target.cursor_unreadable = true;
    }
  } else if (const auto* point = std::get_if<config::ScreenPoint>(&target.spec.variant)) {
    target.fixed_point = screen_point_physical(*point, behavior.target_meta, platform.monitor_by_device);
  }
  return target;
}

std::unexpected<std::string> cursor_unreadable_failure() {
  logger::log_error("target", kCursorUnreadable, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt);
  return std::unexpected(std::string(kCursorUnreadable));
}

// The click schedule's strategy; a stored strategy that does not parse is logged and refuses the start.
std::expected<config::ClickStrategy, std::string> parse_run_strategy(const config::StrategyConfig& stored) {
  auto strategy = config::parse_strategy(stored);
  if (!strategy) {
    const std::string text = strategy.error().text();
    logger::log_error("strategy", text, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    return std::unexpected("invalid strategy: " + text);
  }
  return std::move(*strategy);
}

// What a start learned of the target's window: the selector the run guards, and for a window point
// its place on screen and the window's size, which the click_start record reports.
struct WindowTarget {
  std::optional<window_guard::WindowGuardSpec> selector;
  std::optional<std::int32_t> screen_x, screen_y, window_w, window_h;
};

std::unexpected<std::string> guard_failure(std::string_view text, const window_guard::WindowGuardSpec& selector) {
  logger::log_window_guard_error(text, std::nullopt, selector_json(selector));
  return std::unexpected(std::string(text));
}

// The found window's handle and process kept as the stored target's cache. Saved while the lock is
// held, so that a concurrent settings update cannot be overwritten on disk by this older copy; a
// failed save is printed and the start goes on.
void save_window_cache(config::SettingsStore& settings, const window_guard::GuardedWindow& guarded) {
  auto locked = config::lock(settings);
  if (auto* stored = stored_target_window(locked.live())) {
    stored->cache_hwnd = guarded.hwnd;
    stored->cache_pid = guarded.pid;
  }
  if (auto saved = config::save(locked.path(), locked.live()); !saved) {
    print_err("保存窗口缓存失败: " + saved.error() + "\n");
  } else {
    print_out("[ClickController] 窗口缓存已保存到配置文件\n");
  }
}

// A window point on screen, once it is known to lie inside the window.
std::expected<void, std::string> place_window_point(platform::Windows& windows,
                                                    const window_guard::WindowGuardSpec& selector,
                                                    const config::WindowRelative& relative, WindowTarget& window) {
  auto origin = window_guard::client_to_screen(windows, selector, 0, 0);
  if (!origin) return guard_failure(window_guard_error_text(origin.error()), selector);
  auto outer = window_guard::window_rect(windows, selector);
  if (!outer) return guard_failure(window_guard_error_text(outer.error()), selector);
  if (!inside(*outer, *origin, relative.rel_x, relative.rel_y)) return guard_failure(kOutsideWindowText, selector);
  auto on_screen = window_guard::client_to_screen(windows, selector, relative.rel_x, relative.rel_y);
  if (!on_screen) return guard_failure(window_guard_error_text(on_screen.error()), selector);
  window.screen_x = on_screen->x;
  window.screen_y = on_screen->y;
  window.window_w = outer->width();
  window.window_h = outer->height();
  return {};
}

// The target's window, when it has one: brought to the front, its handle and process cached, and a
// window point placed on screen. Errors: the window guard's texts, kOutsideWindowText.
std::expected<WindowTarget, std::string> resolve_window_target(const StartTarget& target, const ClickPlatform& platform,
                                                               config::SettingsStore& settings) {
  WindowTarget window{.selector = target_window(target.spec)};
  if (!window.selector) return window;
  const window_guard::WindowGuardSpec& selector = *window.selector;
  auto guarded = window_guard::ensure_foreground(*platform.windows, selector);
  if (!guarded) return guard_failure(window_guard_error_text(guarded.error()), selector);
  print_out("[ClickController] 窗口验证成功，更新缓存: hwnd=" + std::to_string(guarded->hwnd) +
            ", pid=" + std::to_string(guarded->pid) + "\n");
  save_window_cache(settings, *guarded);
  if (const auto* relative = std::get_if<config::WindowRelative>(&target.spec.variant)) {
    if (auto placed = place_window_point(*platform.windows, selector, *relative, window); !placed) {
      return std::unexpected(std::move(placed.error()));
    }
  }
  return window;
}

// Everything the run's loop works from, with the run's signals, which say Running from the moment the
// start answers: the recorder and the runtime ask the status right after a start, before the loop's
// thread may have begun.
LoopPlan plan_loop(std::uint64_t run_id, const config::BehaviorConfig& behavior, const StartTarget& target,
                   const WindowTarget& window, config::ClickStrategy strategy, const ClickPlatform& platform,
                   std::shared_ptr<framework::EventEmitter> events) {
  auto signals = std::make_shared<RunSignals>();
  signals->status.store(ClickStatus::Running);
  LoopPlan plan{
      .run_id = run_id,
      .kind = target.kind,
      .fixed_point = target.fixed_point,
      .target_selector = target.kind == TargetKind::WindowRelative ? window.selector : std::nullopt,
      .run_selector = window.selector,
      .strategy = std::move(strategy),
      .button = behavior.click_button,
      .max_duration_ms = behavior.max_duration_ms,
      .signals = std::move(signals),
      .events = std::move(events),
      .adapter = platform.adapter,
      .windows = platform.windows,
      .input = platform.input,
  };
  if (const auto* relative = std::get_if<config::WindowRelative>(&target.spec.variant)) {
    plan.rel_x = relative->rel_x;
    plan.rel_y = relative->rel_y;
  }
  return plan;
}

logger::ClickStart click_start_record(std::uint64_t run_id, const config::BehaviorConfig& behavior,
                                      const StartTarget& target, const WindowTarget& window) {
  logger::ClickStart record;
  record.run_id = run_id;
  record.interval_ms = behavior.interval_ms;
  record.min_interval_ms = config::MIN_INTERVAL_MS;
  record.max_duration_ms = behavior.max_duration_ms;
  record.button = std::string(json_record::enum_name(behavior.click_button));
  record.target_type = std::string(target_kind_text(target.kind));
  if (const auto* point = std::get_if<config::ScreenPoint>(&target.spec.variant)) {
    record.target_x = point->x;
    record.target_y = point->y;
  } else if (const auto* relative = std::get_if<config::WindowRelative>(&target.spec.variant)) {
    record.target_x = relative->rel_x;
    record.target_y = relative->rel_y;
  }
  record.target_screen_x = window.screen_x;
  record.target_screen_y = window.screen_y;
  if (window.selector) record.target_hwnd = window.selector->hwnd;
  record.target_client_w = window.window_w;
  record.target_client_h = window.window_h;
  if (behavior.target_meta) {
    record.target_screen_device = behavior.target_meta->device;
    record.target_scale_factor = behavior.target_meta->scale_factor;
  }
  if (window.selector) record.window_guard_json = selector_json(*window.selector);
  record.intent_id = behavior.intent_id;
  record.strategy_name = behavior.strategy.id;
  record.strategy_params = behavior.strategy.params;
  return record;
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

// A start in its steps: read the target, check that no run exists, check the cursor, the strategy
// and the window, claim the run, start its threads, put the run in the slot and log it. The checks
// that refuse a start come before the claim, so such a refusal leaves the last run's stop reason,
// error flag and number as they were.
std::expected<ClickStatus, std::string> ClickController::start_click_loop() {
  const config::AppConfig copy = config_snapshot();
  const config::BehaviorConfig& behavior = copy.behavior;
  const StartTarget target = read_start_target(behavior, platform_);

  std::unique_lock run_lock(run_mutex_);
  if (run_) return ClickStatus::Running;
  join_retired();

  if (target.cursor_unreadable) return cursor_unreadable_failure();
  auto strategy = parse_run_strategy(behavior.strategy);
  if (!strategy) return std::unexpected(std::move(strategy.error()));
  auto window = resolve_window_target(target, platform_, *settings_);
  if (!window) return std::unexpected(std::move(window.error()));

  const std::uint64_t run_id = claim_run();
  LoopPlan plan = plan_loop(run_id, behavior, target, *window, std::move(*strategy), platform_, app_handle());
  const auto started = Clock::now();
  auto run = spawn_run(std::move(plan), behavior.max_duration_ms, started);
  if (!run) return std::unexpected(std::move(run.error()));
  install_run(std::move(*run), started);
  run_lock.unlock();

  logger::log_click_start(click_start_record(run_id, behavior, target, *window));
  return ClickStatus::Running;
}

std::uint64_t ClickController::claim_run() {
  {
    std::lock_guard lock(reason_mutex_);
    last_reason_.reset();
  }
  ended_in_error_.store(false);
  const std::uint64_t run_id = saturating_increment(run_counter_);
  current_run_id_.store(run_id);
  return run_id;
}

std::expected<ClickController::ClickRun, std::string> ClickController::spawn_run(
    LoopPlan plan, std::optional<std::uint64_t> max_duration_ms, Clock::time_point started) {
  ClickRun run;
  run.id = plan.run_id;
  run.signals = plan.signals;
  try {
    run.loop = std::jthread(click_loop, std::move(plan));
    run.supervisor = std::jthread([this, run_id = run.id, signals = run.signals, max = max_duration_ms,
                                   started](std::stop_token cancel) {
      supervise(std::move(cancel), run_id, signals, max, started);
    });
  } catch (const std::system_error& error) {
    if (run.loop.joinable()) {
      platform::take_input_stop([&] { run.signals->stop.store(true); });
      run.signals->wake();
      run.loop.join();
    }
    return std::unexpected("failed to spawn click thread: " + error.code().message());
  }
  return run;
}

void ClickController::install_run(ClickRun run, Clock::time_point started) {
  {
    std::lock_guard lock(clock_mutex_);
    run_start_ = started;
  }
  run_ = std::move(run);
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
    platform::take_input_stop([&] { run.signals->stop.store(true); });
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
    framework::emit_or_let_go(*events, kStatusChangedEvent, json_record::to_text(status_response(*this, status())));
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
