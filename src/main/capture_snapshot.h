// The desktop snapshot of the capture overlay's latest opening, as the back end knows it: a
// rectangle released before the page has the snapshot is still cut from it, since the live screen
// may by then show the picker's own marks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/job_runtime.h"

namespace velto::main {

// How long a submitted rectangle waits for a snapshot that is still being taken. Taking one (read,
// encode, write) takes a fraction of this; beyond it the snapshot is given up.
inline constexpr std::chrono::milliseconds kSnapshotWait{2000};

class CaptureSnapshot {
 public:
  // `timers` runs the bound of wait() and must outlive the waits (the App's job runtime does).
  explicit CaptureSnapshot(framework::TimerSource& timers, std::chrono::steady_clock::duration bound = kSnapshotWait)
      : timers_(timers), bound_(bound), state_(std::make_shared<State>()) {}

  // A new opening of the picker: its snapshot is not taken yet. Answers the opening's number.
  std::uint64_t open();
  // The snapshot of `opening` was taken (the file's path), or could not be (nullopt). Ignored when a
  // later opening has begun.
  void settle(std::uint64_t opening, std::optional<std::string> image_ref);
  // The latest opening's snapshot: at once when it is settled, else once it settles or the bound has
  // passed, whichever comes first. Nullopt when there was no opening, the capture failed or the
  // bound passed. Blocks the calling thread.
  std::optional<std::string> wait();

 private:
  // Shared with the timers of the waits, which may run (or be dropped) after the snapshot is gone.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t opening = 0;
    bool pending = false;
    std::optional<std::string> image_ref;
  };
  class Bound;

  framework::TimerSource& timers_;
  const std::chrono::steady_clock::duration bound_;
  std::shared_ptr<State> state_;
};

}  // namespace velto::main
