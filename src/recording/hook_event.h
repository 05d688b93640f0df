// The messages of a hook thread (windows_hook.h) to its one consumer (the recording consumer or the
// keyboard-hook diagnosis), and the unbounded channel that carries them in the order the hooks saw
// the input. Senders never wait; the consumer waits for the next message or takes them a batch at a
// time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hotkey/hotkey_spec.h"
#include "platform/types.h"

namespace velto::recording {

struct HookMouseFields {
  platform::Point point;
  std::string button;  // "left", "right" or "middle"; empty for a move
  std::uint64_t tick = 0;
  std::uint64_t window = 0;
  std::uint32_t pid = 0;
  hotkey::HeldModifiers held;  // as the event carried it
};

struct HookMouseUp : HookMouseFields {};
struct HookMouseDown : HookMouseFields {};
struct HookMouseMove : HookMouseFields {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
};
struct HookKey {
  bool is_down = false;
  std::uint32_t vk = 0;
  std::uint32_t scan = 0;
  std::uint32_t flags = 0;
  std::uint64_t tick = 0;
  std::uint64_t window = 0;
  std::uint32_t pid = 0;
  hotkey::HeldModifiers held;
};
struct HookStatus {
  bool mouse_installed = false;
  bool keyboard_installed = false;
  std::optional<std::uint32_t> mouse_error;
  std::optional<std::uint32_t> keyboard_error;
};
struct HookTargetClosed {};
struct HookFailed {
  std::string text;
};
struct HookStopped {};

// In tag order.
using HookEvent = std::variant<HookMouseUp, HookMouseDown, HookMouseMove, HookKey, HookStatus, HookTargetClosed,
                               HookFailed, HookStopped>;

// An unbounded multi-producer, single-consumer queue of HookEvent. It is closed once every
// HookSender made from it is gone; the receiver then drains what is left.
class HookChannel {
 public:
  struct Stats {
    std::size_t max_depth = 0;
    std::uint64_t sent = 0;
  };
  void send(HookEvent event);
  // The next event; nullopt once the channel is closed and empty.
  std::optional<HookEvent> receive();
  // The same, giving up after `timeout` (nullopt then too; `closed()` tells the two apart).
  std::optional<HookEvent> receive_for(std::chrono::milliseconds timeout);
  // Every event waiting, in order, once there is one; empty once the channel is closed and empty.
  // Having found the first, it lets up to `gather` pass for more to join it, so that a stream of
  // input wakes the consumer once a batch instead of once an event (and the senders wake no one
  // meanwhile). The hook thread's last word (Stopped, Failed) or the channel's close ends the
  // gathering at once: a stop never waits for it.
  std::vector<HookEvent> receive_batch(std::chrono::milliseconds gather);
  bool closed() const;
  std::size_t pending() const;
  Stats stats() const;

  // The consumer's mark that it has handled the hook thread's last event (Stopped), and the wait
  // for it: false when `timeout` passed first.
  void mark_stopped_handled();
  bool wait_stopped_handled(std::chrono::milliseconds timeout);

 private:
  friend class HookSender;
  void add_sender();
  void drop_sender();

  // What the receiver waits for, so that a send wakes it only when it must.
  enum class Waiting { nothing, any_event, last_word };

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<HookEvent> queue_;  // guarded by mutex_
  std::size_t senders_ = 0;      // guarded by mutex_
  Waiting waiting_ = Waiting::nothing;  // guarded by mutex_
  bool last_word_sent_ = false;         // guarded by mutex_
  bool stopped_handled_ = false;
  Stats stats_;
};

// A sending end; copies are further senders of the same channel.
class HookSender {
 public:
  explicit HookSender(std::shared_ptr<HookChannel> channel);
  HookSender(const HookSender& other);
  HookSender& operator=(const HookSender&) = delete;
  ~HookSender();
  void send(HookEvent event) const { channel_->send(std::move(event)); }

 private:
  std::shared_ptr<HookChannel> channel_;
};

}  // namespace velto::recording
