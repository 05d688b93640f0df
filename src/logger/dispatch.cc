/*
 * Routes each log event to a facility through two raw pointers, one per thread and one for the
 * process, with the thread's taking precedence. The installers hold the shared ownership that
 * keeps those pointers valid, so a lookup takes no lock.
 */
#include "logger/dispatch.h"

#include <atomic>
#include <mutex>

namespace velto::logger {
namespace {

// The process-wide facility is set once and kept until the process ends, so readers can use the
// raw pointer without a lock.
std::atomic<const LogFacility*> process_facility{nullptr};
thread_local const LogFacility* thread_facility = nullptr;

}  // namespace

std::expected<void, std::string> install_process_wide(std::shared_ptr<const LogFacility> facility) {
  static std::mutex install_mutex;
  // Never destroyed: threads may still log while the process exits.
  static auto* keep_alive = new std::shared_ptr<const LogFacility>();
  std::lock_guard lock(install_mutex);
  // A null facility leaves this empty, so a later call can still install one.
  if (*keep_alive) {
    return std::unexpected("a process-wide log facility is already installed");
  }
  *keep_alive = std::move(facility);
  // Pairs with the acquire load in current_facility, so a thread that sees the pointer also sees
  // the finished facility.
  process_facility.store(keep_alive->get(), std::memory_order_release);
  return {};
}

ThreadScope::ThreadScope(std::shared_ptr<const LogFacility> facility)
    : facility_(std::move(facility)), previous_(thread_facility) {
  thread_facility = facility_.get();
}

ThreadScope::ThreadScope(ThreadScope&& other) noexcept
    : facility_(std::move(other.facility_)), previous_(other.previous_), active_(other.active_) {
  // Only the new scope may restore the previous facility.
  other.active_ = false;
}

ThreadScope::~ThreadScope() {
  if (active_) {
    // Nested scopes must end in reverse order, or this brings back a pointer whose scope is
    // already gone.
    thread_facility = previous_;
  }
}

const LogFacility* current_facility() {
  if (thread_facility != nullptr) {
    return thread_facility;
  }
  return process_facility.load(std::memory_order_acquire);
}

bool enabled(Level level, std::string_view target) {
  const LogFacility* facility = current_facility();
  return facility != nullptr && facility->enabled(level, target);
}

void log(Level level, std::string_view target, std::span<const Field> fields) {
  if (const LogFacility* facility = current_facility()) {
    facility->log(level, target, fields);
  }
}

TimePoint now() {
  const LogFacility* facility = current_facility();
  return facility != nullptr ? facility->now() : std::chrono::system_clock::now();
}

}  // namespace velto::logger
