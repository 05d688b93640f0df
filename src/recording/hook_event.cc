#include "recording/hook_event.h"

#include <algorithm>

namespace velto::recording {

void HookChannel::send(HookEvent event) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
    ++stats_.sent;
    stats_.max_depth = std::max(stats_.max_depth, queue_.size());
  }
  ready_.notify_all();
}

std::optional<HookEvent> HookChannel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
  if (queue_.empty()) return std::nullopt;
  HookEvent event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

std::optional<HookEvent> HookChannel::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || senders_ == 0; })) return std::nullopt;
  if (queue_.empty()) return std::nullopt;
  HookEvent event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

bool HookChannel::closed() const {
  std::lock_guard lock(mutex_);
  return senders_ == 0;
}

std::size_t HookChannel::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

HookChannel::Stats HookChannel::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

void HookChannel::mark_stopped_handled() {
  {
    std::lock_guard lock(mutex_);
    stopped_handled_ = true;
  }
  ready_.notify_all();
}

bool HookChannel::wait_stopped_handled(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return ready_.wait_for(lock, timeout, [&] { return stopped_handled_; });
}

void HookChannel::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void HookChannel::drop_sender() {
  {
    std::lock_guard lock(mutex_);
    --senders_;
  }
  ready_.notify_all();
}

HookSender::HookSender(std::shared_ptr<HookChannel> channel) : channel_(std::move(channel)) { channel_->add_sender(); }
HookSender::HookSender(const HookSender& other) : channel_(other.channel_) { channel_->add_sender(); }
HookSender::~HookSender() { channel_->drop_sender(); }

}  // namespace velto::recording
