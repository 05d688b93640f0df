#include "platform/x11/properties.h"

#include <X11/Xatom.h>

#include "platform/x11/connection.h"

namespace velto::platform::x11 {
namespace {

struct RawProperty {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  ~RawProperty() {
    if (data != nullptr) XFree(data);
  }
};

// False when the window is gone.
bool read_raw(Display* display, Window window, Atom property, Atom type, long max_items, RawProperty& out) {
  ErrorTrap trap(display);
  unsigned long after = 0;
  int status = XGetWindowProperty(display, window, property, 0, max_items, False, type, &out.type, &out.format,
                                  &out.count, &after, &out.data);
  return status == Success && !trap.failed();
}

}  // namespace

std::optional<std::vector<unsigned long>> read_longs(Display* display, Window window, Atom property, Atom type,
                                                     long max_items) {
  RawProperty raw;
  if (!read_raw(display, window, property, type, max_items, raw)) return std::nullopt;
  std::vector<unsigned long> items;
  if (raw.type != type || raw.format != 32 || raw.data == nullptr) return items;
  // Xlib hands 32-bit items to the client as longs, 64 bits wide on this machine.
  const auto* longs = reinterpret_cast<const unsigned long*>(raw.data);
  items.assign(longs, longs + raw.count);
  return items;
}

std::optional<std::string> read_text(Display* display, Window window, Atom property, Atom type) {
  RawProperty raw;
  if (!read_raw(display, window, property, type, 1 << 16, raw)) return std::nullopt;
  if (raw.type != type || raw.format != 8 || raw.data == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(raw.data), raw.count);
}

std::optional<bool> has_property(Display* display, Window window, Atom property) {
  RawProperty raw;
  if (!read_raw(display, window, property, AnyPropertyType, 0, raw)) return std::nullopt;
  return raw.type != 0;
}

}  // namespace velto::platform::x11
