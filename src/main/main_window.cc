/*
 * Controls the window labelled kMainWindowLabel through its life: it is opened, placed, styled and
 * zoomed, and later hidden or brought back. The open, minimise and second-start paths look it up
 * in the App by label, so no global pointer to it is kept here. Once the handler is attached,
 * window events drive the rest: a close may become a minimise, a resize restyles, and a scale
 * change zooms again and restyles. The compositor state, text DPI, tray and close preference come
 * from objects held by the App, and the zoom and the styling have fallbacks for a missing
 * WindowSystem.
 */
#include "main/main_window.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/app.h"
#include "framework/gtk/tray.h"
#include "framework/window_result.h"
#include "logger/dispatch.h"
#include "main/window_system.h"

namespace velto::main {
namespace {

constexpr std::string_view kLogPrefix = "[Backend]";
// Pauses before each pass, not offsets from the start, so they add up: 0, then 0 + 80 = 80, then
// 80 + 200 = 280, then 280 + 400 = 680 ms.
constexpr std::array<int, 4> kRestyleDelaysMs{0, 80, 200, 400};
constexpr std::string_view kClosedWithoutTrayText =
    "no tray icon is shown, so the main window was minimised: the show/hide hotkey or starting Velto again brings it back";

framework::gtk::WindowOptions new_window_options() {
  framework::gtk::WindowOptions options;
  options.label = kMainWindowLabel;
  options.url = kMainWindowPage;
  options.title = kMainWindowTitle;
  options.width = 720;
  options.height = 106;
  options.resizable = false;
  options.visible = true;
  options.transparent = true;
  options.decorations = false;
  return options;
}

// The window is taken as a shared_ptr by value so that the coroutine keeps it alive across the
// sleeps. The App is only a reference and must outlive the job.
framework::Task<void> restyle_new_window_task(framework::App& app, std::shared_ptr<framework::NativeWindow> window) {
  for (int delay : kRestyleDelaysMs) {
    if (delay > 0) co_await framework::JobRuntime::sleep(std::chrono::milliseconds(delay));
    style_new_window(app, *window);
  }
}

}  // namespace

// Null both when no window has this label and when the one found is not a NativeWindow, so callers
// need a single check.
std::shared_ptr<framework::NativeWindow> native_window(framework::App& app, std::string_view label) {
  return std::dynamic_pointer_cast<framework::NativeWindow>(app.window(label));
}

bool composited(framework::App& app) {
  auto system = app.state<WindowSystem>();
  return system && system->composited();
}

// An existing window is reused, which makes repeated calls a way to bring it back. Only creating,
// showing and focusing can fail the command; an error there returns before the styling, zoom and
// delayed passes.
std::expected<void, std::string> open_mini_window(framework::App& app) {
  auto window = native_window(app, kMainWindowLabel);
  if (!window) {
    auto system = app.state<WindowSystem>();
    if (!system) return std::unexpected(std::string("no window system"));
    auto created = system->create_window(new_window_options());
    if (!created) return std::unexpected(created.error());
    window = *created;
  }
  // Undoes the set_skip_taskbar(true) of minimize_to_tray; without it a window restored from the
  // tray would stay off the task bar.
  framework::report_window_failure(kLogPrefix, "set_skip_taskbar", window->set_skip_taskbar(false));
  framework::report_window_failure(kLogPrefix, "unminimize", window->unminimize());
  if (auto shown = window->show(); !shown) return std::unexpected(shown.error());
  if (auto focused = window->set_focus(); !focused) return std::unexpected(focused.error());
  framework::report_window_failure(kLogPrefix, "set_maximizable", window->set_maximizable(false));
  style_new_window(app, *window);
  apply_text_scale_compensation(app, *window);
  spawn_restyle_new_window(app, window);
  return {};
}

std::expected<void, std::string> minimize_to_tray(framework::App& app) {
  auto window = native_window(app, kMainWindowLabel);
  if (!window) return {};
  // With no tray icon on screen a hidden window could never be shown again: it is iconified
  // instead, and stays in the task bar and the window lists.
  // Where nothing shows iconified windows either (no task bar), only the show/hide hotkey and a second
  // start can: that is said, rather than the window going without a word.
  if (auto tray = app.state<framework::gtk::Tray>(); !tray || !tray->shown()) {
    logger::Field fields[] = {
        {"message", logger::Shown{kClosedWithoutTrayText}},
        {"event", logger::Text{"new_window_minimized_without_tray"}},
    };
    logger::log(logger::Level::Warn, "velto_app", fields);
    // %s needs a terminating null. data() has one here because both views cover whole string
    // literals; a view of part of a string would not do.
    std::fprintf(stderr, "%s %s\n", kLogPrefix.data(), kClosedWithoutTrayText.data());
    return window->minimize();
  }
  // A failure here is only reported, and the result of hide() alone decides what the caller gets.
  framework::report_window_failure(kLogPrefix, "set_skip_taskbar", window->set_skip_taskbar(true));
  return window->hide();
}

void style_new_window(framework::App& app, framework::NativeWindow& window) {
  // The page's background follows inside set_transparent_background, only when the window's could
  // be cleared. The frame-style and window-procedure steps of other systems have nothing to do
  // here: an undecorated GTK window has neither frame nor caption.
  framework::report_window_failure(kLogPrefix, "set_decorations", window.set_decorations(false));
  framework::report_window_failure(kLogPrefix, "set_shadow", window.set_shadow(false));
  // Without a compositor the window refuses a transparent background (its page stays opaque, and
  // turns transparent by itself once a compositor starts): asking again at every restyle only fails.
  if (composited(app)) {
    framework::report_window_failure(kLogPrefix, "set_transparent_background", window.set_transparent_background());
  }
}

// Calls are not merged: each one starts its own sequence of four passes, so several resizes in a
// row can have sequences running side by side.
void spawn_restyle_new_window(framework::App& app, std::shared_ptr<framework::NativeWindow> window) {
  app.jobs().spawn(restyle_new_window_task(app, std::move(window)));
}

framework::Position new_window_position(const framework::Monitor& monitor, framework::Size size) {
  std::int32_t x = monitor.x + (monitor.width - size.width) / 2;
  // Multiplies before dividing to keep the integer fraction. For a 720 x 106 window on a 1920 x
  // 1080 monitor at 0,0: x = 1200 / 2 = 600 and y = 974 * 3 / 10 = 292.
  std::int32_t y = monitor.y + (monitor.height - size.height) * 3 / 10;
  return {x, y};
}

void place_new_window(framework::App&, framework::NativeWindow& window) {
  std::optional<framework::Monitor> monitor;
  // Two levels are tested: the query itself may fail, or succeed without naming a monitor. Both
  // lead to the primary monitor, and without that one the window stays where it is.
  if (auto current = window.current_monitor(); current && *current) monitor = *current;
  if (!monitor) {
    auto primary = window.primary_monitor();
    if (!primary || !*primary) return;
    monitor = *primary;
  }
  auto size = window.outer_size();
  if (!size) size = window.inner_size();
  if (!size) return;
  framework::report_window_failure(kLogPrefix, "set_position",
                                   window.set_position(new_window_position(*monitor, *size)));
}

std::uint32_t text_scale_percent(std::optional<double> text_dpi) {
  // NaN must be stopped here: it compares false with both limits below and would reach the integer
  // cast, which is undefined for it.
  if (!text_dpi || !std::isfinite(*text_dpi)) return 100;
  double percent = std::round(*text_dpi / 96.0 * 100.0);
  // Out-of-range values fall back to 100 instead of the nearest limit. 120 DPI gives 125, while 72
  // DPI (75 %) and 576 DPI (600 %) both give 100.
  if (percent < 100 || percent > 500) return 100;
  return static_cast<std::uint32_t>(percent);
}

// 125 gives 0.8 and 200 gives 0.5; 300 would give 0.33 and is held at 0.5. Percentages from
// text_scale_percent start at 100, so they never enlarge the page.
double text_scale_zoom(std::uint32_t percent) { return std::clamp(100.0 / percent, 0.5, 2.0); }

std::uint32_t desktop_text_scale_percent(framework::App& app) {
  auto system = app.state<WindowSystem>();
  return text_scale_percent(system ? system->text_dpi() : std::nullopt);
}

void apply_text_scale_compensation(framework::App& app, framework::NativeWindow& window) {
  std::uint32_t percent = desktop_text_scale_percent(app);
  double zoom = text_scale_zoom(percent);
  if (auto zoomed = window.set_zoom(zoom); zoomed) {
    logger::Field fields[] = {
        {"message", logger::Shown{"applied text scale compensation to new window"}},
        {"event", logger::Text{"new_window_text_scale_compensation_applied"}},
        {"text_scale_percent", static_cast<std::uint64_t>(percent)},
        {"zoom", zoom},
    };
    logger::log(logger::Level::Info, "velto_app", fields);
  } else {
    std::fprintf(stderr,
                 "[Backend] failed to apply text scale compensation: text_scale_percent=%u, zoom=%g, error=%s\n",
                 percent, zoom, zoomed.error().c_str());
  }
}

void attach_main_window_handler(framework::App& app, const std::shared_ptr<framework::NativeWindow>& window) {
  // The handler is stored with the window, so a shared_ptr captured in it would make the window
  // own itself and never be freed. The App is captured as a plain pointer and must outlive the
  // handler.
  std::weak_ptr<framework::NativeWindow> weak = window;
  framework::App* app_ptr = &app;
  window->on_event([app_ptr, weak](framework::WindowEventKind kind) {
    auto held = weak.lock();
    if (!held) return true;
    switch (kind) {
      case framework::WindowEventKind::CloseRequested: {
        // The hook is asked at the moment of closing, so the preference counts as it stands then.
        // Without hooks the close goes ahead.
        auto hooks = app_ptr->state<ShellHooks>();
        if (hooks && hooks->close_to_tray && hooks->close_to_tray(*app_ptr)) {
          framework::report_window_failure(kLogPrefix, "minimize_to_tray", minimize_to_tray(*app_ptr));
          // Returned even when the minimise failed: that failure is reported, and the close
          // request is still refused.
          return false;
        }
        return true;
      }
      case framework::WindowEventKind::Resized:
        spawn_restyle_new_window(*app_ptr, held);
        return true;
      case framework::WindowEventKind::ScaleFactorChanged:
        apply_text_scale_compensation(*app_ptr, *held);
        spawn_restyle_new_window(*app_ptr, held);
        return true;
      default:
        return true;
    }
  });
}

// Unlike open_mini_window, this does not create a missing window, and a failed step does not stop
// the next ones.
void on_second_instance(framework::App& app) {
  auto window = native_window(app, kMainWindowLabel);
  if (!window) return;
  framework::report_window_failure(kLogPrefix, "set_skip_taskbar", window->set_skip_taskbar(false));
  framework::report_window_failure(kLogPrefix, "unminimize", window->unminimize());
  framework::report_window_failure(kLogPrefix, "show", window->show());
  apply_text_scale_compensation(app, *window);
  framework::report_window_failure(kLogPrefix, "set_focus", window->set_focus());
}

}  // namespace velto::main
