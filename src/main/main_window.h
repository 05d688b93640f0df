// The main window "new": a borderless strip showing new.html. Opening it, hiding it to the tray,
// keeping it undecorated and transparent after every size or scale change, placing it 3/10 down its
// monitor, zooming its page against the desktop's text scale, and its close-to-tray rule.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "framework/native_window.h"

namespace velto::framework {
class App;
}

namespace velto::main {

inline constexpr std::string_view kMainWindowLabel = "new";
inline constexpr std::string_view kMainWindowTitle = "Velto New";
inline constexpr std::string_view kMainWindowPage = "new.html";

// Command: creates "new" when missing (720 x 106), shows, focuses and styles it. Null, or the
// framework's error text of creating, showing or focusing it.
std::expected<void, std::string> open_mini_window(framework::App& app);

// Command: takes "new" off the task bar and hides it. Null also when "new" does not exist.
std::expected<void, std::string> minimize_to_tray(framework::App& app);

// No frame, no shadow, transparent background where a compositor runs (the page's only when the
// window's succeeded).
void style_new_window(framework::App& app, framework::NativeWindow& window);

// Styles `window` again 0, 80, 280 and 680 ms from now on the job runtime; does not wait.
void spawn_restyle_new_window(framework::App& app, std::shared_ptr<framework::NativeWindow> window);

// Where a window of `size` goes on `monitor`: centred across, 3/10 down (physical pixels,
// division rounding toward zero).
framework::Position new_window_position(const framework::Monitor& monitor, framework::Size size);

// Places `window` on its monitor (else the primary one) by new_window_position.
void place_new_window(framework::App& app, framework::NativeWindow& window);

// The text scale percent for a desktop text DPI (100 when none, or outside 100..500 %).
std::uint32_t text_scale_percent(std::optional<double> text_dpi);
// The page zoom that cancels `percent`: 100 / percent, kept within 0.5 and 2.0.
double text_scale_zoom(std::uint32_t percent);
// The text scale percent of the desktop the program runs on.
std::uint32_t desktop_text_scale_percent(framework::App& app);

// Zooms the page of `window` against the desktop's text scale; logs the result.
void apply_text_scale_compensation(framework::App& app, framework::NativeWindow& window);

// The handler of the events of "new" (close to tray, re-styling).
void attach_main_window_handler(framework::App& app, const std::shared_ptr<framework::NativeWindow>& window);

// A later start of the program: brings "new" back (task bar, unminimise, show, zoom, focus).
void on_second_instance(framework::App& app);

}  // namespace velto::main
