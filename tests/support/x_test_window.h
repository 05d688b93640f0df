// A real X window for the platform tests: starts the velto_x_test_window helper as a child process,
// waits until its window is mapped (and managed, when a window manager runs), reads the input events
// it reports, and ends it when the fixture goes out of scope.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/line_reader.h"

namespace velto::testing {

struct XTestWindowOptions {
  std::string display = "";  // empty: $DISPLAY
  std::string name = "velto-test";
  std::string klass = "VeltoTest";
  std::string title = "Velto test window";
  int x = 100, y = 100, width = 300, height = 200;
  std::uint32_t color = 0x336699;
  std::string png = "";  // drawn 1:1 instead of the colour; the window takes the image's size
  // With `png`: a larger window whose rest shows the colour, room for move_picture().
  int canvas_width = 0, canvas_height = 0;
  bool set_pid = true;
  std::uint64_t transient_for = 0;
  bool report_motion = false;  // also report pointer motion over the window ("motion" events)
};

class XTestWindow {
 public:
  explicit XTestWindow(XTestWindowOptions options = {});
  ~XTestWindow();
  XTestWindow(const XTestWindow&) = delete;
  XTestWindow& operator=(const XTestWindow&) = delete;

  // Whether the window came up within the start time-out; the other calls need it.
  bool ready() const { return window_ != 0; }
  std::uint64_t window() const { return window_; }
  pid_t pid() const { return pid_; }
  const XTestWindowOptions& options() const { return options_; }

  // The next reported event that satisfies `match`, skipping the others; nullopt on time-out.
  std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::optional<nlohmann::json> wait_for_event(const std::string& event,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Every event reported up to and including the first that satisfies `match`, waiting for it; on
  // time-out the events read so far, without a match at the end.
  std::vector<nlohmann::json> read_until(const std::function<bool(const nlohmann::json&)>& match,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Every event the window got before this call and has not been read yet: a round trip through the
  // helper (see x_test_window_main.cc), so input sent and synced before the call is included and
  // nothing needs to wait for quiet. Input that a grab still holds back is not delivered yet.
  std::vector<nlohmann::json> drain();

  // Draws the `png` picture with its top-left corner at (x, y) of the window in one request, so a
  // screen capture shows either the old or the new picture; returns once the server has drawn it.
  // Events reported before that are skipped. False on time-out.
  bool move_picture(int x, int y);

  // Ends the helper now and waits for it; the window disappears with its connection.
  void close();

  static std::string executable();

  // Returns once the window manager has managed a fresh window, and so has worked through every
  // request sent before (a burst of keymap changes can keep it busy for seconds). False on time-out.
  static bool wait_for_window_manager();

 private:
  XTestWindowOptions options_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  LineReader output_;
  std::uint64_t window_ = 0;
};

}  // namespace velto::testing
