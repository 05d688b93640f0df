#include "matcher/allocator_retention.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>  // defines __GLIBC__ on glibc
#include <mutex>
#include <vector>

#include "matcher/workers.h"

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

// Pieces of the memory faulted in ahead: from the heap, where the searches' buffers will come from,
// and small enough to fill the holes malloc_trim left among live blocks, whose pages it gave back
// too: pieces of 4 MiB left the smaller holes out, and a capture or a search's buffers landing
// there faulted again (read_screen took twice as long as with these). Large enough to be kept in
// bins that merge on free, not in the per-thread caches.
constexpr std::size_t kPrefaultPieceBytes = 256 << 10;
// However much the last keeper left free: a search of the whole of a large desktop needs a few
// hundred megabytes, and more was not a search's working set.
constexpr std::size_t kMostPrefaultBytes = std::size_t{1} << 30;

std::mutex keepers_lock;
int keepers = 0;
// Guarded by keepers_lock: how much the searches of the last keeping period needed beyond what was
// live, and the size of the heap once this period's prefault had faulted that in (0: no prefault).
std::size_t freed_by_last_keeper = 0;
std::size_t heap_after_prefault = 0;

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
  const struct mallinfo2 info = mallinfo2();
  // What is left free includes the prefault's own pieces: taken as the next period's need, it made
  // every run fault in an eighth more than the run before, whatever its searches used, until the
  // limit held the program at over a gigabyte. After a prefault the need grows only by what the
  // searches took beyond the heap that the prefault had made.
  std::size_t needed = info.fordblks;
  if (heap_after_prefault != 0) {
    needed = freed_by_last_keeper + (info.arena > heap_after_prefault ? info.arena - heap_after_prefault : 0);
  }
  freed_by_last_keeper = std::min(needed, kMostPrefaultBytes);
  heap_after_prefault = 0;
  mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
  mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
  malloc_trim(0);
#endif
}

void KeepFreedMemory::prefault() const {
#if defined(__GLIBC__)
  std::size_t wanted = 0;
  {
    std::lock_guard lock(keepers_lock);
    // With an eighth more: this keeper's buffers are not laid out exactly as the last one's were,
    // and one that does not fit what was faulted in is faulted in whole.
    wanted = freed_by_last_keeper + freed_by_last_keeper / 8;
  }
  std::vector<char*> pieces;
  for (std::size_t taken = 0; taken < wanted; taken += kPrefaultPieceBytes) {
    auto* piece = static_cast<char*>(std::malloc(kPrefaultPieceBytes));
    if (piece == nullptr) break;  // short of memory: the searches fault in the rest, as without this
    pieces.push_back(piece);
  }
  if (pieces.empty()) return;  // the workers are not started for nothing
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // One write a page is what faults it in; volatile, so that the compiler cannot drop writes to
  // memory that is freed unread.
  Workers::shared().run(pieces.size(), [&](std::size_t i) {
    volatile char* piece = pieces[i];
    for (std::size_t at = 0; at < kPrefaultPieceBytes; at += page) piece[at] = 0;
  });
  // Freed while this keeper lives, the pieces stay in the heap, resident, for its searches.
  for (char* piece : pieces) std::free(piece);
  std::lock_guard lock(keepers_lock);
  heap_after_prefault = std::max<std::size_t>(mallinfo2().arena, 1);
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
