// Waiting for a condition that another thread, process or X client makes true at its own pace. The
// condition is what the test waits for; the short pause between checks only keeps the loop from
// spinning. The time-out is there to end a test that hangs, not to measure anything: it is long
// enough that a loaded machine never reaches it while the behaviour works.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace velto::testing {

inline constexpr std::chrono::milliseconds kEventuallyTimeout{10000};

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = kEventuallyTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace velto::testing
