#include "matcher/workers.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace velto::matcher {
namespace {

// How long a worker out of jobs watches for another batch, and the caller of a batch for its last
// jobs to end, before it sleeps: longer than the gaps between the batches of one search and than
// most jobs, short against the time between a tracking run's ticks.
constexpr auto kWatch = std::chrono::microseconds(300);
constexpr auto kLongestWatch = std::chrono::milliseconds(2);

// One turn of watching: the core goes to any other thread that is ready to run (a worker of this
// very batch held up on a busy machine, most of all), else the watcher goes on at once.
void watch_turn() { std::this_thread::yield(); }

constexpr std::uint64_t kIndexMask = 0xffff'ffffu;

}  // namespace

Workers& Workers::shared() {
  static Workers workers;
  return workers;
}

void Workers::run(std::size_t count, const std::function<void(std::size_t)>& job) {
  if (count > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many jobs in one batch");
  if (count <= 1 || threads_.empty()) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return;
  }
  std::lock_guard batch(batch_mutex_);
  // Closed first: a worker still holding the last batch's ticket must not take one of this batch's
  // jobs with it once it sees the new job and count.
  const std::uint64_t number = (ticket_.load(std::memory_order_relaxed) >> 32) + 1;
  ticket_.store(number << 32 | kIndexMask, std::memory_order_relaxed);
  job_.store(&job, std::memory_order_release);
  count_.store(static_cast<std::uint32_t>(count), std::memory_order_release);
  done_.store(0, std::memory_order_relaxed);
  failure_ = nullptr;
  ticket_.store(number << 32, std::memory_order_release);
  rouse();

  while (take_and_run()) {
  }
  // The last jobs are usually about to end: a caller put to sleep would take as long to wake.
  const auto until = std::chrono::steady_clock::now() + kWatch;
  while (done_.load(std::memory_order_acquire) < count && std::chrono::steady_clock::now() < until) {
    watch_turn();
  }
  for (std::uint32_t done = done_.load(std::memory_order_acquire); done < count;
       done = done_.load(std::memory_order_acquire)) {
    done_.wait(done, std::memory_order_acquire);
  }
  std::exception_ptr failure;
  {
    std::lock_guard lock(failure_mutex_);
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

void Workers::prepare() {
  if (!threads_.empty()) rouse();
}

void Workers::rouse() {
  // One wake costs the caller 10 us; waking all of them, over 100 us on a virtual machine. The first
  // worker up wakes the rest while the caller goes on.
  posted_.fetch_add(1, std::memory_order_release);
  posted_.notify_one();
}

Workers::~Workers() {
  stopping_.store(true);
  posted_.fetch_add(1);
  posted_.notify_all();
  threads_.clear();  // joins
}

Workers::Workers() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 1; i < cores; ++i) {
    try {
      threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      break;  // fewer workers: every caller still runs whatever nobody else took
    }
  }
}

bool Workers::take_and_run() {
  std::uint64_t ticket = ticket_.load(std::memory_order_acquire);
  for (;;) {
    // Read before the exchange below, which succeeds only while the ticket is unchanged: a batch
    // with a job left cannot end and be replaced, and a newer job or count seen here means the
    // ticket was closed before them.
    const auto* job = job_.load(std::memory_order_acquire);
    const std::uint32_t count = count_.load(std::memory_order_acquire);
    const std::uint64_t index = ticket & kIndexMask;
    if ((ticket >> 32) == 0 || index >= count) return false;
    if (!ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      continue;
    }
    try {
      (*job)(static_cast<std::size_t>(index));
    } catch (...) {
      std::lock_guard lock(failure_mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) done_.notify_all();
    return true;
  }
}

void Workers::serve() {
  while (!stopping_.load(std::memory_order_acquire)) {
    const std::uint32_t seen = posted_.load(std::memory_order_acquire);
    if (take_and_run()) continue;
    // Watched from when the batch has ended, not from this worker's last job: the next batch
    // follows the slowest job of this one. Never for more than kLongestWatch in all.
    const auto now = std::chrono::steady_clock::now();
    auto until = now + kWatch;
    const auto latest = now + kLongestWatch;
    for (auto t = now; posted_.load(std::memory_order_acquire) == seen && t < until; t = std::chrono::steady_clock::now()) {
      if (done_.load(std::memory_order_relaxed) < count_.load(std::memory_order_relaxed)) until = std::min(t + kWatch, latest);
      watch_turn();
    }
    posted_.wait(seen, std::memory_order_acquire);
    // Woken: the other sleepers are this worker's to wake (a no-op once none sleeps).
    posted_.notify_all();
  }
}

}  // namespace velto::matcher
