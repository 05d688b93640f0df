// Threads for work that blocks (a find-and-click run, a hook diagnosis, a replay). A task never
// waits for another: when no thread is idle a new one starts, up to a cap, so a slow task cannot
// hold up the next. Used by the job runtime (job_runtime.h); not part of the public API.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velto::framework::detail {

class BlockingPool {
 public:
  // `thread_name` (at most 15 bytes) names the pool's threads in the process's list.
  explicit BlockingPool(std::size_t max_threads, const char* thread_name = "velto-blocking");
  ~BlockingPool();  // shutdown with no grace
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `task` on an idle thread or a new one; queues it only when `max_threads` are busy.
  // False, dropping the task, after shutdown. An exception thrown by a task is written to standard
  // error and goes no further.
  bool submit(std::move_only_function<void()> task);

  // Refuses new tasks, drops queued ones, waits up to `grace` for running tasks and joins every
  // thread that is free by then. A thread still in its task is detached; it holds nothing of this
  // object and ends when its task returns. Returns the number of such threads. Idempotent.
  std::size_t shutdown(std::chrono::milliseconds grace);

  // Threads started so far and not yet joined or detached (for tests).
  std::size_t thread_count() const;

 private:
  struct State;

  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;  // guarded by state_->mutex
};

}  // namespace velto::framework::detail
