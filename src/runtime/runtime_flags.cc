#include "runtime/runtime_flags.h"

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

std::uint64_t stops = 0;  // under input_gate()

}  // namespace

void take_stop(const std::function<void()>& note) {
  std::lock_guard lock(input_gate());
  if (note) note();
  ++stops;
  stop_requested_flag().exchange(true);
}

std::uint64_t stops_taken(const std::function<void()>& note) {
  std::lock_guard lock(input_gate());
  if (note) note();
  return stops;
}

bool claim_run(std::uint64_t stops_seen) {
  std::lock_guard lock(input_gate());
  bool idle = false;
  if (!runtime_active_flag().compare_exchange_strong(idle, true)) return false;
  if (stops == stops_seen) stop_requested_flag().store(false);
  return true;
}

bool send_unless_stopped(const std::function<void()>& send) {
  std::lock_guard lock(input_gate());
  if (stop_requested()) return false;
  send();
  return true;
}

}  // namespace velto::runtime
