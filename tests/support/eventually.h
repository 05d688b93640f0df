// Waiting for a condition that another X client (the window manager, the test window) makes true
// at its own pace. Each check is a round trip to the server, so the loop only spins on real replies.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace velto::testing {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace velto::testing
