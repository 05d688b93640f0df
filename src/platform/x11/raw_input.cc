#include "platform/x11/raw_input.h"

#include <X11/Xlib-xcb.h>
#include <X11/extensions/XInput2.h>
#include <xcb/xproto.h>

#include <cstdlib>
#include <cstring>

#include "platform/hooks.h"
#include "platform/hotkeys.h"

namespace velto::platform::x11 {

std::map<int, Device> query_devices(Display* display) {
  std::map<int, Device> devices;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    Device device;
    device.xtest = info[i].name != nullptr && std::strstr(info[i].name, "XTEST") != nullptr;
    device.master = info[i].use == XIMasterPointer || info[i].use == XIMasterKeyboard;
    for (int c = 0; c < info[i].num_classes; ++c) {
      if (info[i].classes[c]->type != XIValuatorClass) continue;
      auto* valuator = reinterpret_cast<XIValuatorClassInfo*>(info[i].classes[c]);
      if (valuator->number == 0) device.relative = valuator->mode == XIModeRelative;
    }
    devices[info[i].deviceid] = device;
  }
  if (info != nullptr) XIFreeDeviceInfo(info);
  return devices;
}

Point pointer_position(Connection& c) { return read_pointer(c).pt; }

namespace {

PointerReading xlib_read_pointer(Connection& c) {
  Window root = 0, child = None;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(c.display(), c.root(), &root, &child, &x, &y, &wx, &wy, &mask);
  return {{x, y}, child, mask};
}

}  // namespace

// The readings are asked on the XCB side. Xlib keeps a request it got its answer for on its list
// until a later request is answered, and while it is there each look for events reads the socket
// once more for it: two reads more for each move a hook handles. Without an answer (the connection
// failed), Xlib's call says what it says then.
PointerReading read_pointer(Connection& c) {
  xcb_connection_t* xcb = XGetXCBConnection(c.display());
  xcb_query_pointer_reply_t* reply =
      xcb_query_pointer_reply(xcb, xcb_query_pointer(xcb, static_cast<xcb_window_t>(c.root())), nullptr);
  c.note_xcb_read();
  if (reply == nullptr) return xlib_read_pointer(c);
  PointerReading out{{reply->root_x, reply->root_y}, reply->child, reply->mask};
  free(reply);
  return out;
}

PointerInside read_pointer_inside(Connection& c, Window top) {
  if (top == None) return {read_pointer(c), None};
  // Both questions go out before the first answer is awaited.
  xcb_connection_t* xcb = XGetXCBConnection(c.display());
  const auto at_root = xcb_query_pointer(xcb, static_cast<xcb_window_t>(c.root()));
  const auto in_top = xcb_query_pointer(xcb, static_cast<xcb_window_t>(top));
  xcb_query_pointer_reply_t* root_reply = xcb_query_pointer_reply(xcb, at_root, nullptr);
  xcb_generic_error_t* error = nullptr;  // the window may be gone: not an error of the reading
  xcb_query_pointer_reply_t* top_reply = xcb_query_pointer_reply(xcb, in_top, &error);
  c.note_xcb_read();
  PointerInside out;
  const bool read = root_reply != nullptr;
  if (read) {
    out.reading = {{root_reply->root_x, root_reply->root_y}, root_reply->child, root_reply->mask};
    if (top_reply != nullptr && top_reply->same_screen && root_reply->child == top) out.inside = top_reply->child;
  }
  free(root_reply);
  free(top_reply);
  free(error);
  return read ? out : PointerInside{xlib_read_pointer(c), None};
}

namespace {

std::uint32_t high_word(std::int32_t value) {
  return static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(value))) << 16;
}

}  // namespace

bool button_message(int button, bool press, std::uint32_t& message, std::uint32_t& data) {
  data = 0;
  switch (button) {
    case 1: message = press ? kWmLButtonDown : kWmLButtonUp; return true;
    case 2: message = press ? kWmMButtonDown : kWmMButtonUp; return true;
    case 3: message = press ? kWmRButtonDown : kWmRButtonUp; return true;
    case 4: case 5: case 6: case 7:
      if (!press) return false;
      message = button <= 5 ? kWmMouseWheel : kWmMouseHWheel;
      data = high_word(button == 4 || button == 7 ? 120 : -120);
      return true;
    case 8: case 9:
      message = press ? kWmXButtonDown : kWmXButtonUp;
      data = high_word(button - 7);
      return true;
    default: return false;
  }
}

std::uint32_t held_modifiers(unsigned state) {
  std::uint32_t modifiers = 0;
  if (state & ControlMask) modifiers |= kModControl;
  if (state & Mod1Mask) modifiers |= kModAlt;
  if (state & ShiftMask) modifiers |= kModShift;
  if (state & Mod4Mask) modifiers |= kModWin;
  return modifiers;
}

std::expected<void, std::string> select_raw_events(Connection& c, const std::vector<int>& master_events,
                                                   const std::vector<int>& device_events) {
  unsigned char master_mask[XIMaskLen(XI_LASTEVENT)] = {};
  for (int e : master_events) XISetMask(master_mask, e);
  unsigned char device_mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(device_mask, XI_HierarchyChanged);
  for (int e : device_events) XISetMask(device_mask, e);
  XIEventMask masks[2] = {{XIAllMasterDevices, sizeof master_mask, master_mask},
                          {XIAllDevices, sizeof device_mask, device_mask}};
  x11::ErrorTrap trap(c.display());
  XISelectEvents(c.display(), c.root(), masks, 2);
  if (trap.sync_failed()) return std::unexpected("XISelectEvents failed on the root window");
  return {};
}

}  // namespace velto::platform::x11
