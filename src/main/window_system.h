// What the shell needs of the windowing system beyond the App: creating windows, whether a
// compositing manager runs, and the desktop's text DPI. Kept as a managed state so that the shell's
// windows, commands and tests work with the GTK adapter or with a fake alike.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/gtk/web_host.h"
#include "framework/native_window.h"
#include "platform/repaint.h"

namespace velto::framework {
class App;
}

namespace velto::main {

struct WindowSystem {
  std::function<std::expected<std::shared_ptr<framework::NativeWindow>, std::string>(const framework::gtk::WindowOptions&)>
      create_window;
  std::function<bool()> composited = [] { return true; };
  // The desktop's text resolution (96 = 100 %), when it sets one.
  std::function<std::optional<double>()> text_dpi = [] { return std::optional<double>(); };
  // Starts watching the screen for drawing within a rectangle (physical pixels), or answers null
  // where the screen cannot be watched; then nothing waits for a window to leave the screen.
  std::function<std::unique_ptr<platform::RepaintWatch>(platform::Rect)> watch_repaint;
};

// What the shell's windows ask of the rest of the program; setup fills them in. The defaults behave
// as a program without settings and without screen capture would.
struct ShellHooks {
  // Whether closing the main window hides it to the tray (the stored close-button preference).
  // Without settings, the default preference "minimizeToTray" holds.
  std::function<bool(framework::App&)> close_to_tray = [](framework::App&) { return true; };
  // Writes a snapshot taken before as a PNG file, on any thread, and answers the file's path.
  using WriteSnapshot = std::function<std::expected<std::filesystem::path, std::string>()>;
  // Takes the whole desktop's pixels at once and answers how to write them: the capture overlay
  // takes its snapshot before it covers the screen, and writes it while the user drags. When unset,
  // the capture overlay gets no snapshot, as when a capture fails.
  std::function<std::expected<WriteSnapshot, std::string>()> take_desktop_snapshot;
};

// The native window with this label, or nullptr.
std::shared_ptr<framework::NativeWindow> native_window(framework::App& app, std::string_view label);

// Whether a compositing manager runs, as the WindowSystem says; false without one.
bool composited(framework::App& app);

}  // namespace velto::main
