#include "runtime/runtime_flags.h"

#include <algorithm>
#include <mutex>

namespace velto::runtime {

std::atomic<bool>& stop_requested_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& runtime_active_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

namespace {

// Orders a taken stop against the run's input. The flag stays a plain atomic for every other reader.
std::mutex& input_gate() {
  static std::mutex gate;
  return gate;
}

// Under input_gate(): the latest arrival of a stop taken so far, and that of the active run's start.
Arrival last_stop{};
Arrival run_arrival{};

}  // namespace

bool take_stop(Arrival arrived, const std::function<void()>& note) {
  std::lock_guard lock(input_gate());
  if (note) note();
  last_stop = std::max(last_stop, arrived);
  if (runtime_active_flag().load() && arrived < run_arrival) return false;
  stop_requested_flag().exchange(true);
  return true;
}

bool claim_run(Arrival arrived) {
  std::lock_guard lock(input_gate());
  bool idle = false;
  if (!runtime_active_flag().compare_exchange_strong(idle, true)) return false;
  run_arrival = arrived;
  if (last_stop < arrived) stop_requested_flag().store(false);
  return true;
}

bool send_unless_stopped(const std::function<void()>& send) {
  std::lock_guard lock(input_gate());
  if (stop_requested()) return false;
  send();
  return true;
}

}  // namespace velto::runtime
