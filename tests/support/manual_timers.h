// A timer source whose time only the test moves (framework::TimerSource): the callbacks run on the
// thread that calls advance(), in the order they fall due, so holds and time-outs are tested
// without waiting for them and without depending on the machine's speed.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "framework/job_runtime.h"

namespace velto::testing {

class ManualTimers final : public framework::TimerSource {
 public:
  using Duration = std::chrono::steady_clock::duration;

  framework::Timer call_after(Duration delay, std::move_only_function<void()> callback) override {
    framework::Timer timer = framework::Timer::pending();
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(Pending{now_ + delay, scheduled_++, timer, std::move(callback)});
    }
    changed_.notify_all();
    return timer;
  }

  // Moves the time on by `by` and runs every callback that falls due meanwhile, those scheduled by
  // the callbacks themselves included, each at its own time.
  void advance(Duration by) {
    std::unique_lock lock(mutex_);
    const Duration target = now_ + by;
    for (;;) {
      auto next = std::min_element(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
      });
      if (next == pending_.end() || next->due > target) break;
      Pending due = std::move(*next);
      pending_.erase(next);
      now_ = due.due;
      lock.unlock();
      if (due.timer.claim_run()) due.callback();
      lock.lock();
    }
    now_ = target;
  }

  // Waits until `count` timers have been asked for in all, for a timer that another thread sets.
  // False when that does not happen within the time-out, which only ends a test that hangs.
  bool wait_scheduled(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return scheduled_ >= count; });
  }

  std::size_t scheduled() {
    std::lock_guard lock(mutex_);
    return scheduled_;
  }

 private:
  struct Pending {
    Duration due;
    std::size_t order;
    framework::Timer timer;
    std::move_only_function<void()> callback;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  Duration now_{};
  std::size_t scheduled_ = 0;
  std::vector<Pending> pending_;
};

}  // namespace velto::testing
