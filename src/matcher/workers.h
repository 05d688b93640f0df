// The threads the matcher's searches run their jobs on (scale_search.cc, spectral_correlation.cc).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velto::matcher {

// Workers that stay for the life of the process, one fewer than the cores (the caller of a batch is
// one too): a tracking tick searches many times a second, and starting a thread per job cost it more
// than a tenth of a bare match at a small search area.
//
// A search at a small area is a few batches of jobs of 20 to 200 us each, one batch after the other.
// On a virtual machine, waking a sleeping thread took 150 us and more, and a worker queueing for a
// lock one more wake: so jobs are taken without a lock, and a worker out of jobs watches for the
// next batch a short while before it sleeps.
class Workers {
 public:
  static Workers& shared();

  // Runs `job(i)` for i in [0, count) on the workers and the calling thread; returns when every job
  // has finished, rethrowing the first exception of any. One batch runs at a time: a second caller
  // waits for the first. A job must not run a batch itself.
  void run(std::size_t count, const std::function<void(std::size_t)>& job);

  // Wakes the workers for a batch about to come: they watch for it a short while. Cheap for the
  // caller, and the workers' own wake-up overlaps with what it does before the batch.
  void prepare();

  // The threads a batch runs on, its caller's included.
  std::size_t count() const { return threads_.size() + 1; }

  ~Workers();

 private:
  Workers();
  // Takes and runs one job of the current batch; false when none is left.
  bool take_and_run();
  void rouse();
  void serve();

  std::mutex batch_mutex_;  // one batch at a time
  // The batch: its number in the high half of `ticket_` and the next job to take in the low half, so
  // that a worker that read an earlier batch's job cannot take a later batch's index with it.
  std::atomic<std::uint64_t> ticket_{0};
  std::atomic<const std::function<void(std::size_t)>*> job_{nullptr};
  std::atomic<std::uint32_t> count_{0};
  std::atomic<std::uint32_t> done_{0};
  // Bumped with every batch and at the stop; what sleeping workers wait on (a 32-bit atomic waits on
  // the futex itself, a 64-bit one on a shared lock that every woken worker queues for).
  std::atomic<std::uint32_t> posted_{0};
  std::mutex failure_mutex_;
  std::exception_ptr failure_;
  std::atomic<bool> stopping_{false};
  std::vector<std::jthread> threads_;
};

}  // namespace velto::matcher
