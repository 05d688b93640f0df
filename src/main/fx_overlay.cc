#include "main/fx_overlay.h"

namespace velto::main {

// No overlay window exists before the desktop shell creates it, so a run has nothing to show yet.
// The start commands already call this first, whatever they answer, so the shell only fills it in.
void activate_fx_overlay_for_runtime(framework::App&) {}

}  // namespace velto::main
