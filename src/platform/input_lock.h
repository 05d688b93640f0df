// The one lock through which every synthetic input of the process passes. The platform's input
// calls (send_input, mouse_event, set_cursor_pos) each take it, and a caller that sends a sequence
// whose parts must stay together (move, press, pause, release) holds it for the whole sequence, so
// that the auto-click loop and a find-and-click run or a replay never interleave a press of one
// with a move of the other.
#pragma once

#include <mutex>

namespace velto::platform {

// Holds the input lock until the returned guard goes out of scope. The lock is recursive: the
// holder's own input calls pass through it. Other threads that send input wait, so a holder keeps
// it no longer than its sequence lasts.
[[nodiscard]] std::unique_lock<std::recursive_mutex> hold_input();

}  // namespace velto::platform
