// The set-up step: everything the rest of the program relies on, created in a fixed order on the
// event-loop thread before the loop runs. An error stops it; the program then ends (exit code 101).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "main/app_context.h"
#include "main/dispatcher.h"

namespace velto::framework {
class App;
class NativeWindow;
}

namespace velto::main {

inline constexpr std::string_view kTrayExitId = "tray_exit";
inline constexpr std::string_view kTrayExitText = "退出";
// Where the tray menu opens on a left click (StatusNotifier hosts), this item does what the left
// click does elsewhere: it shows the main window.
inline constexpr std::string_view kTrayShowText = "显示主窗口";

// Runs the set-up steps on `app`, whose window host already exists; `observe` (may be empty) hears
// every page call once dispatched. Errors: the log's, a folder
// of the application that cannot be resolved, the overlay window's, the tray menu's, the main
// window's.
std::expected<void, std::string> setup(framework::App& app, const AppContext& context, DispatchObserver observe = {});

// Hotkey capture mode must never outlive the page that switched it on: whenever a page of ours
// finishes loading in `window` (first load or reload), capture mode goes off (on_page_loaded).
void watch_page_loads(framework::App& app, framework::NativeWindow& window);

// The global hotkeys' registration step: the four configured hotkeys are grabbed and their start-up
// report made (hotkey_actions::setup_hotkeys), with the main window's visibility for the show/hide
// hotkey; set_config registers changed hotkeys again later.
void register_global_hotkeys(framework::App& app);

// Before the App goes: ends a click run that is still going, so that no loop thread sends events
// through the App's handle while the App is destroyed.
void teardown(framework::App& app);

}  // namespace velto::main
