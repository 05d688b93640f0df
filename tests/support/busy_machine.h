// Every core of the machine kept busy by a spinning thread while the object lives: the load beside
// which a test or a benchmark shows that what it measures holds on a busy desktop.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace velto::testing {

class BusyMachine {
 public:
  BusyMachine() {
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
      spinners_.emplace_back([this] {
        volatile std::uint64_t n = 0;
        while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
      });
    }
  }
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;
  ~BusyMachine() { stop_ = true; }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::jthread> spinners_;
};

}  // namespace velto::testing
