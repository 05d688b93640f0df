// HOTKEY_CAPTURE_MODE: while true, the mouse-hotkey hook hands mouse buttons pressed with their
// modifiers to the pages (the settings page is recording a new hotkey) instead of matching them
// against the hotkeys. Written by the pages' switch (main/hotkey_capture.h), read by the hook threads.
#pragma once

#include <atomic>

namespace velto::hotkey {

extern std::atomic<bool> HOTKEY_CAPTURE_MODE;

}  // namespace velto::hotkey
