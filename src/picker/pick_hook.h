// The low-level mouse hook as the picker needs it: a thread of its own that reports every mouse
// event and passes each one on unchanged (a press is never swallowed). The platform's observing
// hooks (platform/hooks.h, start_hooks with a mouse callback) implement it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace velto::picker {

inline constexpr std::uint32_t kWmLButtonDown = 0x0201;

// A low-level mouse event: its window message and the pointer position in physical screen pixels.
struct PickMouseEvent {
  std::uint32_t message = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

class PickHookThread {
 public:
  virtual ~PickHookThread() = default;
  // Removes the hook, ends the thread (its quit message) and waits for it; no callback runs after.
  virtual void stop() = 0;
};

class PickHooks {
 public:
  virtual ~PickHooks() = default;
  // Installs the hook on a new thread and returns once events reach `on_event` (called on that
  // thread, one event at a time, and must return quickly). The error says what failed.
  virtual std::expected<std::unique_ptr<PickHookThread>, std::string> start(
      std::function<void(const PickMouseEvent&)> on_event) = 0;
};

}  // namespace velto::picker
