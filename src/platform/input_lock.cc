#include "platform/input_lock.h"

#include <utility>

namespace velto::platform {
namespace {

// Process-wide by nature: the pointer and the keyboard are shared by every thread of the program.
std::recursive_mutex input_lock;
std::mutex stop_gate;
thread_local const std::function<bool()>* thread_stop = nullptr;

}  // namespace

std::unique_lock<std::recursive_mutex> hold_input() { return std::unique_lock(input_lock); }

InputStopScope::InputStopScope(std::function<bool()> stopped) : stopped_(std::move(stopped)), outer_(thread_stop) {
  thread_stop = &stopped_;
}

InputStopScope::~InputStopScope() { thread_stop = outer_; }

void take_input_stop(const std::function<void()>& take) {
  const std::lock_guard lock(stop_gate);
  take();
}

bool send_unless_input_stopped(bool release, const std::function<void()>& send) {
  const std::lock_guard lock(stop_gate);
  if (!release && thread_stop != nullptr && (*thread_stop)()) return false;
  send();
  return true;
}

}  // namespace velto::platform
