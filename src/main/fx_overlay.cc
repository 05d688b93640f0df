#include "main/fx_overlay.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "click_controller/click_loop.h"
#include "framework/app.h"
#include "framework/event_emitter.h"
#include "framework/window_result.h"
#include "main/capture_snapshot.h"
#include "main/main_window.h"
#include "main/window_system.h"
#include "screen/screen_capture.h"

namespace velto::main {
namespace {

constexpr std::string_view kLogPrefix = "[FxOverlay]";
constexpr std::string_view kEmptyObject = "{}";
// How long the overlay waits, once unmapped, for the screen beneath it to be drawn again.
constexpr std::chrono::milliseconds kRepaintWait{500};
// How long a capture waits for the compositor to draw the screen again without the ripples: one
// of its frames is a few milliseconds; past this, the capture goes ahead as it is.
constexpr std::chrono::milliseconds kRippleRepaintWait{100};

framework::gtk::WindowOptions overlay_options() {
  framework::gtk::WindowOptions options;
  options.label = kOverlayLabel;
  options.url = kOverlayPage;
  options.title = "";
  options.resizable = false;
  options.visible = false;
  options.transparent = true;
  options.decorations = false;
  options.always_on_top = true;
  options.focusable = false;
  options.skip_taskbar = true;
  // Without a compositing manager the overlay stays hidden during runs: its ripples never show.
  options.on_screen_events = {std::string(click_controller::kClickFxEvent),
                              std::string(click_controller::kClickFxEndEvent)};
  // The window draws the ripples itself: drawn by the page they do not fade under a compositor
  // (framework/gtk/ripple_painter.h).
  options.ripple_event = click_controller::kClickFxEvent;
  return options;
}

// Without a compositing manager the overlay's transparent pixels are drawn opaque, so a
// click-through overlay would hide the screen (and spoil every capture): it stays unmapped.
void unmap_when_opaque(framework::App& app, framework::NativeWindow& overlay) {
  if (!composited(app)) {
    framework::report_window_failure(kLogPrefix, "hide", overlay.hide());
    return;
  }
  // The picker the page no longer shows would otherwise stay over the desktop.
  framework::report_window_failure(kLogPrefix, "redraw_afresh", overlay.redraw_afresh());
}

// Whether the capture picker is up on the overlay, from its opening until the overlay is made
// click-through again.
struct CapturePicker {
  std::atomic<bool> open{false};
};

std::shared_ptr<CapturePicker> capture_picker(framework::App& app) {
  // The first to manage one wins; every caller then uses that one.
  if (auto kept = app.state<CapturePicker>()) return kept;
  app.manage(std::make_shared<CapturePicker>());
  return app.state<CapturePicker>();
}

void to_pass_through(framework::App& app, framework::NativeWindow& overlay) {
  framework::report_window_failure(kLogPrefix, "set_ignore_cursor_events", overlay.set_ignore_cursor_events(true));
  framework::report_window_failure(kLogPrefix, "set_focusable", overlay.set_focusable(false));
  capture_picker(app)->open.store(false);
  unmap_when_opaque(app, overlay);
}

std::shared_ptr<CaptureSnapshot> capture_snapshot(framework::App& app) {
  // The first to manage one wins; every caller then uses that one.
  if (auto kept = app.state<CaptureSnapshot>()) return kept;
  app.manage(std::make_shared<CaptureSnapshot>(app.jobs()));
  return app.state<CaptureSnapshot>();
}

// The desktop's pixels, taken now, and how to write them; nullopt when they cannot be taken.
std::optional<ShellHooks::WriteSnapshot> take_desktop_snapshot(framework::App& app) {
  auto hooks = app.state<ShellHooks>();
  if (!hooks || !hooks->take_desktop_snapshot) return std::nullopt;
  auto taken = hooks->take_desktop_snapshot();
  if (!taken) {
    std::fprintf(stderr, "[FxOverlay] desktop snapshot failed: %s\n", taken.error().c_str());
    return std::nullopt;
  }
  return std::move(*taken);
}

void fx_capture_snapshot_thread(framework::App& app, CaptureSnapshot& snapshot, std::uint64_t opening,
                                const ShellHooks::WriteSnapshot& write) {
  auto captured = write();
  if (!captured) {
    snapshot.settle(opening, std::nullopt);
    return;
  }
  snapshot.settle(opening, captured->string());
  nlohmann::ordered_json payload{{"imageRef", captured->string()}};
  framework::emit_or_let_go(app, kFxCaptureSnapshot, payload.dump());
}

// Unmaps the overlay and waits, within a bound, until the screen beneath it is drawn again: a
// compositing manager does that on its own schedule, and a capture before then shows the overlay.
void take_off_screen(framework::App& app, framework::NativeWindow& overlay) {
  if (!overlay.is_visible()) return;
  std::unique_ptr<platform::RepaintWatch> watch;
  auto system = app.state<WindowSystem>();
  auto position = overlay.inner_position();
  auto size = overlay.inner_size();
  if (system && system->watch_repaint && position && size) {
    watch = system->watch_repaint({position->x, position->y, position->x + size->width, position->y + size->height});
  }
  framework::report_window_failure(kLogPrefix, "hide", overlay.hide());
  if (watch) (void)watch->wait(kRepaintWait);
}

}  // namespace

std::string fx_capture_rect_payload(const config::CaptureRect& rect, const std::optional<std::string>& image_ref) {
  nlohmann::ordered_json payload;
  payload["h"] = rect.h;
  payload["imageRef"] = image_ref ? nlohmann::ordered_json(*image_ref) : nlohmann::ordered_json(nullptr);
  payload["w"] = rect.w;
  payload["x"] = rect.x;
  payload["y"] = rect.y;
  return payload.dump();
}

std::expected<std::shared_ptr<framework::NativeWindow>, std::string> ensure_fx_overlay_window(framework::App& app) {
  auto overlay = native_window(app, kOverlayLabel);
  if (!overlay) {
    auto system = app.state<WindowSystem>();
    if (!system) return std::unexpected(std::string("no window system"));
    auto created = system->create_window(overlay_options());
    if (!created) return std::unexpected(created.error());
    overlay = *created;
    // WebKit zooms pages by the desktop's text scale (Xft.dpi) while their device pixel ratio and
    // the window's scale factor stay 1; the overlay's CSS pixels must be screen pixels for its
    // ripples and its capture rectangle to land where the page drew them, as on the main window.
    framework::report_window_failure(kLogPrefix, "set_zoom",
                                     overlay->set_zoom(text_scale_zoom(desktop_text_scale_percent(app))));
  }
  framework::report_window_failure(kLogPrefix, "set_title", overlay->set_title(""));
  // Without a compositor the window refuses a transparent background, and follows one that starts.
  if (composited(app)) {
    framework::report_window_failure(kLogPrefix, "set_transparent_background", overlay->set_transparent_background());
  }
  framework::report_window_failure(kLogPrefix, "set_decorations", overlay->set_decorations(false));
  framework::report_window_failure(kLogPrefix, "set_shadow", overlay->set_shadow(false));
  framework::report_window_failure(kLogPrefix, "set_always_on_top", overlay->set_always_on_top(true));
  framework::report_window_failure(kLogPrefix, "set_focusable", overlay->set_focusable(false));
  framework::report_window_failure(kLogPrefix, "set_skip_taskbar", overlay->set_skip_taskbar(true));
  framework::report_window_failure(kLogPrefix, "set_fullscreen", overlay->set_fullscreen(false));
  if (auto primary = overlay->primary_monitor(); primary && *primary) {
    framework::report_window_failure(kLogPrefix, "set_position", overlay->set_position({(*primary)->x, (*primary)->y}));
    framework::report_window_failure(kLogPrefix, "set_size",
                                     overlay->set_size({(*primary)->width, (*primary)->height}));
  }
  if (auto through = overlay->set_ignore_cursor_events(true); !through) return std::unexpected(through.error());
  return overlay;
}

std::expected<void, std::string> show_fx_capture_overlay(framework::App& app) {
  auto overlay = ensure_fx_overlay_window(app);
  if (!overlay) return std::unexpected(overlay.error());
  auto snapshot = capture_snapshot(app);
  const std::uint64_t opening = snapshot->open();
  // The desktop is taken before the overlay covers it: once shown, the picker's own dimmed (or,
  // without a compositor, opaque) picture could be in it, and the template cut from it flat. With
  // a compositor the overlay stays up between runs, and what the last one drew may still show.
  take_off_screen(app, **overlay);
  auto write = take_desktop_snapshot(app);
  capture_picker(app)->open.store(true);
  framework::report_window_failure(kLogPrefix, "set_ignore_cursor_events", (*overlay)->set_ignore_cursor_events(false));
  framework::report_window_failure(kLogPrefix, "set_focusable", (*overlay)->set_focusable(true));
  framework::report_window_failure(kLogPrefix, "show", (*overlay)->show());
  framework::report_window_failure(kLogPrefix, "set_focus", (*overlay)->set_focus());
  framework::emit_or_let_go(app, kFxCaptureOpen, kEmptyObject);
  // The answer does not wait for the file. A blocking-pool thread rather than a detached one: the
  // App ends its pool before it goes, so the snapshot never outlives what it uses.
  framework::App* app_ptr = &app;
  if (!write || !app.jobs().spawn_blocking([app_ptr, snapshot, opening, write = std::move(*write)] {
        fx_capture_snapshot_thread(*app_ptr, *snapshot, opening, write);
      })) {
    snapshot->settle(opening, std::nullopt);
  }
  return {};
}

framework::Task<void> submit_fx_capture_rect(framework::App& app, config::CaptureRect rect,
                                             std::optional<std::string> image_ref) {
  auto overlay = native_window(app, kOverlayLabel);
  if (overlay) {
    to_pass_through(app, *overlay);
    framework::emit_or_let_go(app, kFxCaptureClose, kEmptyObject);
  }
  if (!image_ref) {
    auto wait = [snapshot = capture_snapshot(app)] { return snapshot->wait(); };
    auto waited = co_await app.jobs().run_blocking(std::move(wait));
    if (waited && *waited) image_ref = std::move(**waited);
  }
  if (!image_ref && overlay) {
    framework::App* app_ptr = &app;
    auto leave = [app_ptr, overlay] { take_off_screen(*app_ptr, *overlay); };
    (void)co_await app.jobs().run_blocking(std::move(leave));
  }
  framework::emit_or_let_go(app, kFxCaptureRect, fx_capture_rect_payload(rect, image_ref));
}

void hide_fx_capture_overlay(framework::App& app) {
  if (auto overlay = native_window(app, kOverlayLabel)) {
    to_pass_through(app, *overlay);
    framework::emit_or_let_go(app, kFxCaptureClose, kEmptyObject);
  }
  framework::emit_or_let_go(app, kFxCaptureCancel, kEmptyObject);
}

void clear_fx_overlay(framework::App& app) {
  // Without a compositor the overlay is unmapped during runs and has drawn nothing. A picker opened
  // right after a run would flicker as the window shrinks; its close draws the overlay afresh anyway.
  if (!composited(app) || capture_picker(app)->open.load()) return;
  if (auto overlay = native_window(app, kOverlayLabel)) {
    framework::report_window_failure(kLogPrefix, "redraw_afresh", overlay->redraw_afresh());
  }
}

void keep_ripples_out_of_captures(framework::App& app) {
  framework::App* app_ptr = &app;
  screen::set_capture_fence([app_ptr](platform::Rect area) -> std::function<void()> {
    auto overlay = native_window(*app_ptr, kOverlayLabel);
    if (!overlay || !overlay->ripples_playing()) return {};
    // Watched from before the ripples go, so that the compositor's drawing without them is seen.
    std::unique_ptr<platform::RepaintWatch> watch;
    auto system = app_ptr->state<WindowSystem>();
    if (system && system->watch_repaint && composited(*app_ptr)) watch = system->watch_repaint(area);
    overlay->hold_ripples(true);
    if (watch) (void)watch->wait(kRippleRepaintWait);
    return [overlay] { overlay->hold_ripples(false); };
  });
}

void activate_fx_overlay_for_runtime(framework::App& app) {
  auto overlay = ensure_fx_overlay_window(app);
  if (!overlay) {
    std::fprintf(stderr, "[Backend] activate_fx_overlay_for_runtime failed: %s\n", overlay.error().c_str());
    return;
  }
  framework::report_window_failure(kLogPrefix, "set_ignore_cursor_events", (*overlay)->set_ignore_cursor_events(true));
  framework::report_window_failure(kLogPrefix, "set_focusable", (*overlay)->set_focusable(false));
  if (composited(app)) framework::report_window_failure(kLogPrefix, "show", (*overlay)->show());
}

}  // namespace velto::main
