// The presses a helper window got that the test has not read yet, for the whole-program tests that
// count clicks.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "support/x_test_window.h"

namespace velto::testing {

// The window manager holds each press until it has looked at it: once it has managed a fresh window
// it is through with them, and a round trip through the window brings the rest.
inline std::vector<nlohmann::json> presses(XTestWindow& window) {
  std::vector<nlohmann::json> out;
  EXPECT_TRUE(XTestWindow::wait_for_window_manager());
  for (auto& event : window.drain()) {
    if (event["event"] == "button_press") out.push_back(event);
  }
  return out;
}

}  // namespace velto::testing
