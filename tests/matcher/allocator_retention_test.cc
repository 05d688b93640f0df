#include "matcher/allocator_retention.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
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

std::size_t resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A tracking run searches again and again with buffers of the same sizes: while it keeps freed
// memory a buffer comes from what the last one left, not from fresh pages; once the last keeper has
// gone (also one that overlapped it) large buffers are mapped again and what was kept is given back.
TEST(AllocatorRetentionTest, FreedBuffersAreKeptForReuseOnlyWhileAKeeperLives) {
  limit_allocator_retention();
  constexpr std::size_t kBuffer = 8 << 20;
  const auto mapped = [] { return mallinfo2().hblkhd; };
  std::size_t resident_while_kept = 0;
  {
    const KeepFreedMemory run;
    { const KeepFreedMemory overlapping; }
    const std::size_t before = mapped();
    auto* buffer = static_cast<char*>(std::malloc(kBuffer));
    ASSERT_NE(buffer, nullptr);
    std::memset(buffer, 1, kBuffer);
    EXPECT_LT(mapped(), before + kBuffer) << "a buffer taken from the heap, not mapped";
    std::free(buffer);
    EXPECT_GE(mallinfo2().fordblks, kBuffer) << "kept for the next search";
    resident_while_kept = resident_bytes();
  }
  EXPECT_LT(resident_bytes() + kBuffer / 2, resident_while_kept) << "kept memory given back at the end";
  const std::size_t before = mapped();
  auto* buffer = static_cast<char*>(std::malloc(kBuffer));
  ASSERT_NE(buffer, nullptr);
  EXPECT_GE(mapped(), before + kBuffer) << "large buffers are mapped again";
  std::free(buffer);
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// A run's first search would find what the last run freed given back and fault every page of its
// buffers in again; prefault() makes that much resident beforehand, on the workers, and it stays
// for the keeper's searches.
TEST(AllocatorRetentionTest, PrefaultMakesWhatTheLastKeeperFreedResidentForTheNext) {
  limit_allocator_retention();
  constexpr std::size_t kPiece = 8 << 20;
  constexpr int kPieces = 8;
  const auto use_buffers = [] {
    std::vector<char*> buffers;
    for (int i = 0; i < kPieces; ++i) {
      buffers.push_back(static_cast<char*>(std::malloc(kPiece)));
      if (buffers.back() != nullptr) std::memset(buffers.back(), 1, kPiece);
    }
    for (char* buffer : buffers) std::free(buffer);
  };
  { const KeepFreedMemory last_run; use_buffers(); }
  const std::size_t given_back = resident_bytes();

  const KeepFreedMemory next_run;
  next_run.prefault();
  EXPECT_GE(resident_bytes(), given_back + kPieces * kPiece * 3 / 4) << "what the last run freed is resident again";
  const long faults_before = minor_faults();
  use_buffers();
  // 16384 pages were touched; a few faults may come from the allocator's own bookkeeping.
  EXPECT_LT(minor_faults() - faults_before, 1000) << "the buffers came from pages faulted in ahead";
}

// Run after run with searches of the same size, each faulting in ahead what the last one needed:
// the memory faulted in stays that size. What the last run left free holds its prefault's pieces
// too; taken as its need, each run faulted in an eighth more than the one before.
TEST(AllocatorRetentionTest, PrefaultDoesNotGrowFromRunToRunWithTheSameSearches) {
  limit_allocator_retention();
  constexpr std::size_t kPiece = 8 << 20;
  constexpr int kPieces = 8;
  const auto use_buffers = [] {
    std::vector<char*> buffers;
    for (int i = 0; i < kPieces; ++i) {
      buffers.push_back(static_cast<char*>(std::malloc(kPiece)));
      if (buffers.back() != nullptr) std::memset(buffers.back(), 1, kPiece);
    }
    for (char* buffer : buffers) std::free(buffer);
  };
  { const KeepFreedMemory first_run; use_buffers(); }
  std::size_t heap_of_second_run = 0;
  for (int run = 2; run <= 12; ++run) {
    const KeepFreedMemory next_run;
    next_run.prefault();
    use_buffers();
    if (run == 2) heap_of_second_run = mallinfo2().arena;
    EXPECT_LE(mallinfo2().arena, heap_of_second_run + kPiece) << "run " << run;
  }
}
#endif

}  // namespace
}  // namespace velto::matcher
