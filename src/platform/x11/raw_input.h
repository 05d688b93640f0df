// What the hook thread and the mouse filter both read of XInput2: the devices (the XTEST devices
// tell injected input from real input), the pointer, buttons as Windows mouse messages, the held
// modifiers, and the raw-event selection each of their threads makes on the root window.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/x11/connection.h"

namespace velto::platform::x11 {

struct Device {
  bool xtest = false;
  bool master = false;
  bool relative = false;
};

std::map<int, Device> query_devices(Display* display);

Point pointer_position(Connection& c);

// The pointer with what the same reading names: the root's child under it (None over bare root)
// and the buttons held (the X state mask).
struct PointerReading {
  Point pt;
  Window child = None;
  unsigned mask = 0;
};
PointerReading read_pointer(Connection& c);

// A reading of the pointer, and the child of `top` under it from the same exchange (None when
// `top` is None, gone or no longer the root's child there): both questions go out together, so a
// press whose pointer is still over the window it was over costs one round trip to find the
// window inside the frame, where asking after the reading costs two.
struct PointerInside {
  PointerReading reading;
  Window inside = None;
};
PointerInside read_pointer_inside(Connection& c, Window top);

// The message and mouseData of a press or release of an X button; false for buttons Windows lacks.
// Wheel notches are reported at the press only.
bool button_message(int button, bool press, std::uint32_t& message, std::uint32_t& data);

// The MOD_* bits of an X event's state. Alt and Super are the usual Mod1 and Mod4, as the hotkey
// grabs assume too.
std::uint32_t held_modifiers(unsigned state);

// Selects on the root window `master_events` from the master devices, and from every device the
// hierarchy's changes (which each thread follows) and `device_events`.
std::expected<void, std::string> select_raw_events(Connection& c, const std::vector<int>& master_events,
                                                   const std::vector<int>& device_events = {});

}  // namespace velto::platform::x11
