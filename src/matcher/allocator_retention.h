// How much freed memory the C library's allocator may keep for later: a process-wide setting that
// the program makes once at start (and the benchmarks that stand for it).
#pragma once

namespace velto::matcher {

// A search spreads its bands over threads, each allocating correlation buffers of up to tens of
// megabytes for a full-screen search. glibc gives each thread an arena of its own and, once buffers
// that large have been freed, raises its threshold for mapping them directly, so every arena keeps
// its largest working set: after a tracking run widened to the whole window the process held about
// 430 MB of freed memory. Two arenas and a fixed 1 MiB threshold (large buffers are mapped and
// given back when freed) keep it to a few megabytes at no measurable cost per search. Call before
// other threads start; a C library other than glibc is left alone.
void limit_allocator_retention();

}  // namespace velto::matcher
