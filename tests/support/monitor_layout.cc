/*
 * Changes the root window of an X server over a connection of its own: RandR monitors through
 * add(), the resource string through set_dpi(). Both use the display unchecked, so test ok()
 * first.
 */
#include "support/monitor_layout.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace velto::testing {
namespace {

Display* as_display(void* display) { return static_cast<Display*>(display); }

}  // namespace

MonitorLayout::MonitorLayout(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

MonitorLayout::~MonitorLayout() {
  if (display_ != nullptr) XCloseDisplay(as_display(display_));
}

void MonitorLayout::add(const char* name, int x, int y, int width, int height, bool on_output) {
  Display* display = as_display(display_);
  Window root = DefaultRootWindow(display);
  XRRMonitorInfo* monitor = XRRAllocateMonitor(display, on_output ? 1 : 0);
  monitor->name = XInternAtom(display, name, False);
  monitor->x = x;
  monitor->y = y;
  monitor->width = width;
  monitor->height = height;
  // Millimetres at a quarter of the pixels: 1920 pixels become 480 mm, about 102 dpi.
  monitor->mwidth = width / 4;
  monitor->mheight = height / 4;
  if (on_output) {
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    monitor->outputs[0] = resources->outputs[0];
    XRRFreeScreenResources(resources);
  }
  XRRSetMonitor(display, root, monitor);
  XRRFreeMonitors(monitor);
  // Waits until the server has processed the requests, so another client that looks afterwards
  // finds the monitor.
  XSync(display, False);
}

void MonitorLayout::set_dpi(const std::string& dpi) {
  Display* display = as_display(display_);
  std::string text = "Xft.dpi:\t" + dpi + "\n";
  // Replaces the whole property, so any other resources stored there are lost; "144" leaves just
  // "Xft.dpi:\t144\n".
  XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  XSync(display, False);
}

}  // namespace velto::testing
