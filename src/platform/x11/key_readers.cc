#include "platform/x11/key_readers.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace velto::platform::x11 {
namespace {

// Held while readers are waited for, so that a reader is not stopped under the wait.
std::mutex readers_lock;
std::vector<EventThread*>& readers() {
  static std::vector<EventThread*> threads;
  return threads;
}

}  // namespace

void add_key_reader(EventThread* thread) {
  std::lock_guard lock(readers_lock);
  readers().push_back(thread);
}

void remove_key_reader(EventThread* thread) {
  std::lock_guard lock(readers_lock);
  std::erase(readers(), thread);
}

void wait_for_key_readers(std::chrono::milliseconds timeout) {
  std::lock_guard lock(readers_lock);
  for (EventThread* thread : readers()) thread->catch_up(timeout);
}

}  // namespace velto::platform::x11
