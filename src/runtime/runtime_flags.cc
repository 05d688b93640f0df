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

}  // namespace

void take_stop() {
  std::lock_guard lock(input_gate());
  stop_requested_flag().exchange(true);
}

bool claim_run() {
  std::lock_guard lock(input_gate());
  bool idle = false;
  if (!runtime_active_flag().compare_exchange_strong(idle, true)) return false;
  stop_requested_flag().store(false);
  return true;
}

bool send_unless_stopped(const std::function<void()>& send) {
  std::lock_guard lock(input_gate());
  if (stop_requested()) return false;
  send();
  return true;
}

}  // namespace velto::runtime
