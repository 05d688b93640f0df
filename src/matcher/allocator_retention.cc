#include "matcher/allocator_retention.h"

#include <cstdlib>  // defines __GLIBC__ on glibc
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velto::matcher {

namespace {

constexpr int kArenas = 1;
constexpr int kMapThresholdBytes = 1 << 20;
// glibc's own trim threshold, in force while the map threshold is fixed.
constexpr int kTrimThresholdBytes = 128 << 10;
// The largest map threshold glibc accepts on 64 bits: a full-screen search's buffers (up to about
// 17 MB) then come from the arenas.
constexpr int kKeptMapThresholdBytes = 32 << 20;
constexpr int kKeptTrimThresholdBytes = 1 << 30;

std::mutex keepers_lock;
int keepers = 0;

}  // namespace

KeepFreedMemory::KeepFreedMemory() {
  std::lock_guard lock(keepers_lock);
  if (keepers++ > 0) return;
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, kKeptMapThresholdBytes);
  mallopt(M_TRIM_THRESHOLD, kKeptTrimThresholdBytes);
#endif
}

KeepFreedMemory::~KeepFreedMemory() {
  std::lock_guard lock(keepers_lock);
  if (--keepers > 0) return;
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
  mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
  malloc_trim(0);
#endif
}

void limit_allocator_retention() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, kArenas);
  // Setting it also stops glibc from raising it (and the trim threshold with it) on its own.
  mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
#endif
}

}  // namespace velto::matcher
