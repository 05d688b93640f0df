// A monitor layout on a private X server (see bare_x_server.h): RandR monitors and the Xft.dpi
// resource, set by a client connection that the fixture keeps open, because monitors that a client
// defines last only as long as its connection.
#pragma once

#include <string>

namespace velto::testing {

class MonitorLayout {
 public:
  explicit MonitorLayout(const std::string& display);
  ~MonitorLayout();
  MonitorLayout(const MonitorLayout&) = delete;
  MonitorLayout& operator=(const MonitorLayout&) = delete;

  bool ok() const { return display_ != nullptr; }
  // A monitor `name` at the given screen rectangle. The first one added with `on_output` takes over
  // the screen's output, so the automatic monitor of that output goes.
  void add(const char* name, int x, int y, int width, int height, bool on_output);
  // The desktop's text scale as X clients read it ("96" is 1.0, "144" is 1.5).
  void set_dpi(const std::string& dpi);

 private:
  void* display_;  // Display*, kept out of this header: Xlib's macros break gtest
};

}  // namespace velto::testing
