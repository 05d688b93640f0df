// The windows family's questions answered together: every request they need goes out at once on
// an XCB connection of the calling thread, and the replies are read afterwards, so a batch costs
// one round trip where Xlib's calls (windows_x11.cc) cost one each. Each answer is the one the Xlib
// call gives; a question whose answer needs a request that depends on another reply is left out
// (the caller asks it alone), except the window manager's check window, whose attributes are asked
// ahead on the guess that it is the one seen last time.
#pragma once

#include <span>
#include <string_view>

#include "platform/window_question.h"
#include "platform/x11/connection.h"

namespace velto::platform::x11 {

// `xlib` is the calling thread's Xlib connection to the same display: its root, screen size and
// atoms are the ones the single calls use. Empty answers when the display cannot be reached.
WindowAnswers answer_together(Connection& xlib, std::string_view display_name,
                              std::span<const WindowQuestion> questions);

// The same on the XCB side of `xlib` itself: the requests stay in order with the Xlib requests of
// that connection (a window moved through it a moment ago is measured where it went), still one
// round trip for the lot. Suits a few questions asked often; the window manager's check window is
// not remembered between calls here.
WindowAnswers answer_in_order(Connection& xlib, std::span<const WindowQuestion> questions);

}  // namespace velto::platform::x11
