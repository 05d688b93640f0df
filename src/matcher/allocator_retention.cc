#include "matcher/allocator_retention.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velto::matcher {

namespace {

constexpr int kArenas = 2;
constexpr int kMapThresholdBytes = 1 << 20;

}  // namespace

void limit_allocator_retention() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, kArenas);
  // Setting it also stops glibc from raising it (and the trim threshold with it) on its own.
  mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
#endif
}

}  // namespace velto::matcher
