// Reading window properties with the X error trapped: a window that went away reads as nullopt.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace velto::platform::x11 {

// The 32-bit items of a property of the given type (XA_WINDOW, XA_CARDINAL, ...). nullopt when the
// window is gone; an empty list when the property is missing or has another type.
std::optional<std::vector<unsigned long>> read_longs(Display* display, Window window, Atom property,
                                                     Atom type, long max_items = 1024);

// The bytes of an 8-bit property of the given type. nullopt when the window is gone or the property
// is missing.
std::optional<std::string> read_text(Display* display, Window window, Atom property, Atom type);

// Whether the window carries the property at all (any type); nullopt when the window is gone.
std::optional<bool> has_property(Display* display, Window window, Atom property);

}  // namespace velto::platform::x11
