// How much freed memory the C library's allocator may keep for later: a process-wide setting that
// the program makes once at start (and the benchmarks that stand for it).
#pragma once

namespace velto::matcher {

// A search spreads its bands over threads, each allocating correlation buffers of up to tens of
// megabytes for a full-screen search. glibc gives each thread an arena of its own and, once buffers
// that large have been freed, raises its threshold for mapping them directly, so every arena keeps
// its largest working set: after a tracking run widened to the whole window the process held about
// 430 MB of freed memory. One arena and a fixed 1 MiB threshold (large buffers are mapped and given
// back when freed) keep it to a few megabytes. One arena, not more: the top of any other arena is
// never given back by malloc_trim, which KeepFreedMemory relies on. Call before other threads
// start; a C library other than glibc is left alone.
void limit_allocator_retention();

// While one lives, freed memory is kept for reuse, large buffers included: a search repeated many
// times a second (a tracking run) then takes its buffers from what the last search freed instead of
// mapping fresh pages and faulting them in: the faults kept the search's threads waiting on one
// another in the kernel and made a tick over a small search area take about 1.6 times as long. Kept is only what one search at a
// time needs, so the process stays at its working size however long the run; when the last one goes,
// the settings of limit_allocator_retention return and the kept memory is given back. May overlap
// with others on any thread.
class KeepFreedMemory {
 public:
  KeepFreedMemory();
  ~KeepFreedMemory();
  KeepFreedMemory(const KeepFreedMemory&) = delete;
  KeepFreedMemory& operator=(const KeepFreedMemory&) = delete;

  // Faults in, on the search workers, as much memory as the searches needed while the last keeper
  // of the process lived (what was left free then, less what that keeper's own prefault added
  // without the searches using more), and keeps it for this one's searches: a run's first search otherwise finds the
  // last run's buffers given back and waits on tens of thousands of page faults, which on a virtual
  // machine cost that search a third of its time and more after the program has been idle. For a
  // caller with time to spare before its first search (a run's grace period); it takes a few tens
  // of milliseconds for a full-screen search. Does nothing before any keeper has ended, when memory
  // is short, or where glibc is not the C library.
  void prefault() const;
};

}  // namespace velto::matcher
