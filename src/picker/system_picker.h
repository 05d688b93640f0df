// The picker on the real desktop: its hook over the platform's observing mouse hook, its cursors over
// the platform's system cursors, and its screen over the window guard and the screen module.
// Set-up makes the one process-wide Picker with make_system_picker(), and calls
// restore_left_over_pick_cursors() once at start, before any pick can run.
#pragma once

#include <memory>

#include "picker/pick_cursor.h"
#include "picker/pick_hook.h"
#include "picker/picker.h"
#include "platform/cursors.h"
#include "platform/hooks.h"

namespace velto::picker {

// Forwards each low-level mouse event's message and point; a start error is passed on unchanged.
std::shared_ptr<PickHooks> platform_pick_hooks(std::shared_ptr<platform::Hooks> hooks);

// Shows the picker's cursor picture through the platform's system cursors.
std::shared_ptr<CursorSystem> platform_cursor_system(std::shared_ptr<platform::SystemCursors> cursors);

// The Picker of the process, on the default display.
std::shared_ptr<Picker> make_system_picker();

// The cursor replacement outlives the process, so a process that died mid-pick leaves the pick
// cursor on the desktop; this gives the user's cursors back. Returns whether there was one.
bool restore_left_over_pick_cursors();

}  // namespace velto::picker
