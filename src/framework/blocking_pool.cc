#include "framework/blocking_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <utility>

#include "framework/exception_text.h"

namespace velto::framework::detail {

struct BlockingPool::State {
  std::mutex mutex;
  std::condition_variable work_ready;  // a task was queued, or the pool closes
  std::condition_variable task_done;   // a running task returned
  std::deque<std::move_only_function<void()>> queue;
  std::vector<bool> busy;  // by thread index
  std::size_t idle = 0;    // threads waiting for work
  std::size_t running = 0;
  std::size_t max_threads = 1;
  const char* thread_name = "";
  bool closing = false;
};

namespace {

void run_task(std::move_only_function<void()>& task) {
  try {
    task();
  } catch (...) {
    std::fprintf(stderr, "[Framework] blocking job failed: %s\n", exception_text(std::current_exception()).c_str());
  }
}

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, const char* thread_name) : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->thread_name = thread_name;
}

BlockingPool::~BlockingPool() { shutdown(std::chrono::milliseconds(0)); }

bool BlockingPool::submit(std::move_only_function<void()> task) {
  std::unique_lock lock(state_->mutex);
  if (state_->closing) return false;
  state_->queue.push_back(std::move(task));
  // Every queued task needs a thread of its own that is idle now or started here.
  if (state_->idle >= state_->queue.size()) {
    state_->work_ready.notify_one();
    return true;
  }
  if (threads_.size() >= state_->max_threads) return true;  // at the cap: the next free thread takes it

  std::size_t index = threads_.size();
  state_->busy.push_back(false);
  threads_.emplace_back([state = state_, index] {
    pthread_setname_np(pthread_self(), state->thread_name);
    std::unique_lock lock(state->mutex);
    for (;;) {
      ++state->idle;
      state->work_ready.wait(lock, [&] { return !state->queue.empty() || state->closing; });
      --state->idle;
      if (state->queue.empty()) return;  // closing
      auto task = std::move(state->queue.front());
      state->queue.pop_front();
      state->busy[index] = true;
      ++state->running;
      lock.unlock();
      run_task(task);
      task = nullptr;  // what the task captured goes before the thread reports itself free
      lock.lock();
      if (index < state->busy.size()) state->busy[index] = false;  // empty once shut down
      --state->running;
      state->task_done.notify_all();
    }
  });
  return true;
}

std::size_t BlockingPool::shutdown(std::chrono::milliseconds grace) {
  std::deque<std::move_only_function<void()>> dropped;
  std::vector<std::thread> to_join;
  std::size_t detached = 0;
  {
    std::unique_lock lock(state_->mutex);
    state_->closing = true;
    dropped.swap(state_->queue);
    state_->work_ready.notify_all();
    state_->task_done.wait_for(lock, grace, [&] { return state_->running == 0; });
    for (std::size_t i = 0; i < threads_.size(); ++i) {
      if (!threads_[i].joinable()) continue;
      if (state_->busy[i]) {
        // A task past the grace (a blocking read, a slow peer) must not hold the shutdown. The thread
        // ends when its task returns; it holds the shared state, not this pool, so it may outlive it.
        threads_[i].detach();
        ++detached;
      } else {
        to_join.push_back(std::move(threads_[i]));
      }
    }
    threads_.clear();
    state_->busy.clear();  // a detached thread's index is past the end now
  }
  dropped.clear();
  for (auto& t : to_join) t.join();
  return detached;
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return threads_.size();
}

}  // namespace velto::framework::detail
