// The overlay window "fx_overlay": a transparent, click-through window over the primary monitor on
// which the pages draw the click effects of a run and the template capture. The window itself
// comes with the desktop shell (the GTK window adapter); until that exists this file is only the
// place where the commands that start a run ask for it.
#pragma once

#include "framework/app.h"

namespace velto::main {

// Shows the overlay for a click run or a runtime task: pass-through (mouse events reach the windows
// below), not focusable, shown, without taking the focus. Never stops its caller; a failure is only
// reported on standard error. Until the desktop shell creates the overlay window there is no window
// to show, and this does nothing.
void activate_fx_overlay_for_runtime(framework::App& app);

}  // namespace velto::main
