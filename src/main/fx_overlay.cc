#include "main/fx_overlay.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "main/main_window.h"
#include "main/window_system.h"

namespace velto::main {
namespace {

constexpr std::string_view kEmptyObject = "{}";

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
  return options;
}

bool composited(framework::App& app) {
  auto system = app.state<WindowSystem>();
  return system && system->composited();
}

// Without a compositing manager the overlay's transparent pixels are drawn opaque, so a
// click-through overlay would hide the screen (and spoil every capture): it stays unmapped.
void unmap_when_opaque(framework::App& app, framework::NativeWindow& overlay) {
  if (!composited(app)) (void)overlay.hide();
}

void to_pass_through(framework::App& app, framework::NativeWindow& overlay) {
  (void)overlay.set_ignore_cursor_events(true);
  (void)overlay.set_focusable(false);
  unmap_when_opaque(app, overlay);
}

void fx_capture_snapshot_thread(framework::App& app) {
  auto hooks = app.state<ShellHooks>();
  if (!hooks || !hooks->capture_desktop_png) return;
  auto captured = hooks->capture_desktop_png();
  if (!captured) return;
  nlohmann::ordered_json payload{{"imageRef", captured->string()}};
  (void)app.emit(kFxCaptureSnapshot, payload.dump());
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
    (void)overlay->set_zoom(text_scale_zoom(desktop_text_scale_percent(app)));
  }
  (void)overlay->set_title("");
  (void)overlay->set_transparent_background();
  (void)overlay->set_decorations(false);
  (void)overlay->set_shadow(false);
  (void)overlay->set_always_on_top(true);
  (void)overlay->set_focusable(false);
  (void)overlay->set_skip_taskbar(true);
  (void)overlay->set_fullscreen(false);
  if (auto primary = overlay->primary_monitor(); primary && *primary) {
    (void)overlay->set_position({(*primary)->x, (*primary)->y});
    (void)overlay->set_size({(*primary)->width, (*primary)->height});
  }
  if (auto through = overlay->set_ignore_cursor_events(true); !through) return std::unexpected(through.error());
  return overlay;
}

std::expected<void, std::string> show_fx_capture_overlay(framework::App& app) {
  auto overlay = ensure_fx_overlay_window(app);
  if (!overlay) return std::unexpected(overlay.error());
  (void)(*overlay)->set_ignore_cursor_events(false);
  (void)(*overlay)->set_focusable(true);
  (void)(*overlay)->show();
  (void)(*overlay)->set_focus();
  (void)app.emit(kFxCaptureOpen, kEmptyObject);
  // The answer does not wait for the snapshot. A blocking-pool thread rather than a detached one:
  // the App ends its pool before it goes, so the snapshot never outlives what it uses.
  framework::App* app_ptr = &app;
  app.jobs().spawn_blocking([app_ptr] { fx_capture_snapshot_thread(*app_ptr); });
  return {};
}

void submit_fx_capture_rect(framework::App& app, const config::CaptureRect& rect, std::optional<std::string> image_ref) {
  if (auto overlay = native_window(app, kOverlayLabel)) {
    to_pass_through(app, *overlay);
    (void)app.emit(kFxCaptureClose, kEmptyObject);
  }
  (void)app.emit(kFxCaptureRect, fx_capture_rect_payload(rect, image_ref));
}

void hide_fx_capture_overlay(framework::App& app) {
  if (auto overlay = native_window(app, kOverlayLabel)) {
    to_pass_through(app, *overlay);
    (void)app.emit(kFxCaptureClose, kEmptyObject);
  }
  (void)app.emit(kFxCaptureCancel, kEmptyObject);
}

void activate_fx_overlay_for_runtime(framework::App& app) {
  auto overlay = ensure_fx_overlay_window(app);
  if (!overlay) {
    std::fprintf(stderr, "[Backend] activate_fx_overlay_for_runtime failed: %s\n", overlay.error().c_str());
    return;
  }
  (void)(*overlay)->set_ignore_cursor_events(true);
  (void)(*overlay)->set_focusable(false);
  if (composited(app)) (void)(*overlay)->show();
}

}  // namespace velto::main
