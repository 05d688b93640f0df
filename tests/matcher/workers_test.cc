// The matcher's worker threads: every job of a batch runs once, failures come back to the caller,
// and batches from several threads keep to their own jobs.
#include "matcher/workers.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velto::matcher {
namespace {

TEST(WorkersTest, EveryJobOfEveryBatchRunsExactlyOnce) {
  Workers& workers = Workers::shared();
  // A count of 0 must return without calling the job.
  for (std::size_t count : {0u, 1u, 2u, 3u, 15u, 16u, 40u, 200u}) {
    for (int batch = 0; batch < 50; ++batch) {
      // The counters live for one batch, so run may not return while a job can still touch them.
      std::vector<std::atomic<int>> runs(count);
      workers.run(count, [&](std::size_t i) { runs[i].fetch_add(1); });
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "job " << i << " of " << count;
    }
  }
}

TEST(WorkersTest, TheFirstFailureComesBackAfterEveryJobHasEnded) {
  Workers& workers = Workers::shared();
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ended{0};
    const auto batch = [&] {
      workers.run(30, [&](std::size_t i) {
        // Jobs 3, 10, 17 and 24 throw. They count themselves first, so ended reaches 30 when the
        // other 26 have run too.
        if (i % 7 == 3) {
          ended.fetch_add(1);
          throw std::runtime_error("job " + std::to_string(i));
        }
        ended.fetch_add(1);
      });
    };
    EXPECT_THROW(batch(), std::runtime_error);
    // Read as soon as the exception arrives: rethrowing before the last job had ended would leave
    // a lower count here, and jobs still using a dead local.
    EXPECT_EQ(ended.load(), 30);
  }
  // And the workers serve the next batch.
  std::atomic<int> ran{0};
  workers.run(20, [&](std::size_t) { ran.fetch_add(1); });
  EXPECT_EQ(ran.load(), 20);
}

TEST(WorkersTest, BatchesFromSeveralThreadsKeepToTheirOwnJobs) {
  constexpr int kThreads = 4, kBatches = 100;
  std::vector<std::vector<int>> sums(kThreads, std::vector<int>(kBatches, 0));
  {
    // The jthreads join at the end of this block, so sums is complete before it is checked. Each
    // thread writes its own row.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int b = 0; b < kBatches; ++b) {
          // Sizes run from 1 to 23 and differ between threads: t = 3, b = 5 gives 1 + 26 % 23 = 4
          // jobs.
          const std::size_t count = static_cast<std::size_t>(1 + (t * 7 + b) % 23);
          std::vector<std::atomic<int>> runs(count);
          Workers::shared().run(count, [&](std::size_t i) { runs[i].fetch_add(1 + t); });
          // A job run once by its own batch holds 1 + t and adds 1, anything else adds 1000, so
          // taking off count leaves 0 when all are right.
          for (auto& r : runs) sums[t][b] += r.load() == 1 + t ? 1 : 1000;
          sums[t][b] -= static_cast<int>(count);
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int b = 0; b < kBatches; ++b) EXPECT_EQ(sums[t][b], 0) << "thread " << t << ", batch " << b;
  }
}

}  // namespace
}  // namespace velto::matcher
