#include "matcher/allocator_retention.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velto::matcher {
namespace {

#if defined(__GLIBC__)
// The way a search uses memory: several threads at once, each allocating and freeing buffers of a
// few megabytes that grow with the searched area. Left alone, glibc raises its mapping threshold
// after the first large buffer is freed and every thread's arena keeps the later ones.
TEST(AllocatorRetentionTest, LargeBuffersFreedOnManyThreadsAreGivenBack) {
  limit_allocator_retention();
  for (int round = 0; round < 3; ++round) {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([] {
        for (const std::size_t megabytes : {2u, 4u, 8u, 12u}) {
          auto* buffer = static_cast<char*>(std::malloc(megabytes << 20));
          ASSERT_NE(buffer, nullptr);
          std::memset(buffer, 1, megabytes << 20);
          std::free(buffer);
        }
      });
    }
  }
  EXPECT_LT(mallinfo2().fordblks, std::size_t{16} << 20) << "freed memory kept by the allocator";
}
#endif

}  // namespace
}  // namespace velto::matcher
