/*
 * Fills a run's environment with the given tool maker and with small callables around the system
 * clock, sleep, and the platform, screen and template services.
 */
#include "runtime/run_environment.h"

#include <thread>

#include "config/template_store.h"
#include "platform/display_monitors.h"
#include "platform/input.h"
#include "platform/windows.h"
#include "screen/capture_folder.h"

namespace velto::runtime {

RunEnvironment system_environment(RegistryMaker make_registry) {
  RunEnvironment env;
  env.make_registry = std::move(make_registry);
  env.now = [] { return RunEnvironment::Clock::now(); };
  env.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  // The input service is fetched once, when the environment is built, and kept by the callable;
  // each call then asks it for the current cursor position. The window and monitor services below
  // are held the same way.
  env.cursor = [input = platform::default_input()] { return input->cursor_pos(); };
  env.window_rect = [](std::uint64_t hwnd) { return screen::capture_window_rect(hwnd); };
  env.desktop_window = [] { return static_cast<std::uint64_t>(screen::desktop_window()); };
  env.window_pid = [windows = platform::default_windows()](std::uint64_t hwnd) {
    return windows->window_process_id(hwnd);
  };
  env.system_dpi = [monitors = platform::default_monitors()] { return monitors->dpi_for_system(); };
  // Looking for templates only reads: a run never creates the template folder.
  env.template_root = [] { return config::template_store::configured_template_root(); };
  env.scaled_template_dir = [] { return screen::scaled_template_dir(); };
  return env;
}

}  // namespace velto::runtime
