// The overlay window "fx_overlay": transparent, undecorated, always on top, covering the primary
// monitor, click-through while it only draws click effects, taking mouse and focus while the user
// draws a capture rectangle. Also the relay of that capture between the main page and the overlay.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "config/capture_rect.h"
#include "framework/job_runtime.h"
#include "framework/native_window.h"

namespace velto::framework {
class App;
}

namespace velto::main {

inline constexpr std::string_view kOverlayLabel = "fx_overlay";
inline constexpr std::string_view kOverlayPage = "index.html#/fx";
inline constexpr std::string_view kFxCaptureOpen = "fx-capture-open";
inline constexpr std::string_view kFxCaptureSnapshot = "fx-capture-snapshot";
inline constexpr std::string_view kFxCaptureClose = "fx-capture-close";
inline constexpr std::string_view kFxCaptureRect = "fx-capture-rect";
inline constexpr std::string_view kFxCaptureCancel = "fx-capture-cancel";

// Gets or creates the overlay and puts it back into pass-through mode over the primary monitor.
// The overlay, or the error text of creating it or of making it click-through.
std::expected<std::shared_ptr<framework::NativeWindow>, std::string> ensure_fx_overlay_window(framework::App& app);

// Command: the overlay takes mouse and focus, "fx-capture-open" is sent, a desktop snapshot follows
// on its own thread (and is kept as the opening's CaptureSnapshot, which this manages on the App
// unless one is managed already). Null, or the error text of ensure_fx_overlay_window.
std::expected<void, std::string> show_fx_capture_overlay(framework::App& app);

// Command: pass-through again, "fx-capture-close", then "fx-capture-rect" with the rectangle (in
// physical screen pixels) passed on unchecked. Without `image_ref` (released before the page had
// the snapshot) it waits, within a bound, for the opening's snapshot and passes that on; when there
// is none, the overlay leaves the screen before imageRef null is sent, so that the template, then
// captured from the live screen, does not show the picker. Never fails.
framework::Task<void> submit_fx_capture_rect(framework::App& app, config::CaptureRect rect,
                                             std::optional<std::string> image_ref);

// Command: pass-through again, "fx-capture-close", then "fx-capture-cancel". Never fails.
void hide_fx_capture_overlay(framework::App& app);

// Command: the overlay is drawn afresh where a compositing manager runs, which keeps it mapped
// between runs: WebKit draws a transparent page over its earlier frames without clearing them, so
// the ripples a run drew would stay over the desktop once they have played. Does nothing without
// a compositor or an overlay, or while the capture picker is open (its close draws the overlay
// afresh). Never fails.
void clear_fx_overlay(framework::App& app);

// Makes every capture of the screen wait until the overlay's click ripples are off the screen, and
// brings them back after it: a Find & Click run searches captures of the very place it clicked,
// and a ripple there would hide its target.
void keep_ripples_out_of_captures(framework::App& app);

// Shows the overlay click-through for the click effects of a run; reports failure on stderr only.
void activate_fx_overlay_for_runtime(framework::App& app);

// The payload of "fx-capture-rect": h, imageRef, w, x, y in this order.
std::string fx_capture_rect_payload(const config::CaptureRect& rect, const std::optional<std::string>& image_ref);

}  // namespace velto::main
