// Finds the log facility that an event goes to: the one installed for the calling thread, else the
// one installed for the process, else none (the event is dropped). Every event function of the
// program (log_events.h, the trace log record) goes through here.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "logger/field.h"
#include "logger/level.h"
#include "logger/log_facility.h"
#include "logger/timestamp.h"

namespace velto::logger {

// Installs `facility` for the whole process, once. Returns the cause when one is already installed.
std::expected<void, std::string> install_process_wide(std::shared_ptr<const LogFacility> facility);

// Makes a facility the calling thread's default for as long as the scope lives; the previous
// default comes back when it ends. Must end on the thread that created it.
class ThreadScope {
 public:
  explicit ThreadScope(std::shared_ptr<const LogFacility> facility);
  ~ThreadScope();
  ThreadScope(ThreadScope&& other) noexcept;
  ThreadScope& operator=(ThreadScope&&) = delete;
  ThreadScope(const ThreadScope&) = delete;

 private:
  std::shared_ptr<const LogFacility> facility_;
  const LogFacility* previous_ = nullptr;
  bool active_ = true;
};

// The facility events from this thread go to, or nullptr.
const LogFacility* current_facility();

bool enabled(Level level, std::string_view target);
void log(Level level, std::string_view target, std::span<const Field> fields);

// The current facility's clock, or the system clock when none is installed.
TimePoint now();

}  // namespace velto::logger
