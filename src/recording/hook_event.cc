#include "recording/hook_event.h"

#include <algorithm>

namespace velto::recording {

namespace {

bool is_last_word(const HookEvent& event) {
  return std::holds_alternative<HookStopped>(event) || std::holds_alternative<HookFailed>(event);
}

}  // namespace

void HookChannel::send(HookEvent event) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    const bool last = is_last_word(event);
    last_word_sent_ = last_word_sent_ || last;
    queue_.push_back(std::move(event));
    ++stats_.sent;
    stats_.max_depth = std::max(stats_.max_depth, queue_.size());
    wake = waiting_ == Waiting::any_event || (waiting_ == Waiting::last_word && last);
  }
  if (wake) ready_.notify_all();
}

std::optional<HookEvent> HookChannel::receive() {
  std::unique_lock lock(mutex_);
  waiting_ = Waiting::any_event;
  ready_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
  waiting_ = Waiting::nothing;
  if (queue_.empty()) return std::nullopt;
  HookEvent event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

std::optional<HookEvent> HookChannel::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  waiting_ = Waiting::any_event;
  const bool ready = ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || senders_ == 0; });
  waiting_ = Waiting::nothing;
  if (!ready || queue_.empty()) return std::nullopt;
  HookEvent event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

std::vector<HookEvent> HookChannel::receive_batch(std::chrono::milliseconds gather) {
  std::unique_lock lock(mutex_);
  waiting_ = Waiting::any_event;
  ready_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
  if (!queue_.empty() && gather.count() > 0) {
    waiting_ = Waiting::last_word;
    ready_.wait_for(lock, gather, [&] { return last_word_sent_ || senders_ == 0; });
  }
  waiting_ = Waiting::nothing;
  std::vector<HookEvent> batch;
  batch.reserve(queue_.size());
  for (auto& event : queue_) batch.push_back(std::move(event));
  queue_.clear();
  return batch;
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
  bool closed = false;
  {
    std::lock_guard lock(mutex_);
    closed = --senders_ == 0;
  }
  if (closed) ready_.notify_all();
}

HookSender::HookSender(std::shared_ptr<HookChannel> channel) : channel_(std::move(channel)) { channel_->add_sender(); }
HookSender::HookSender(const HookSender& other) : channel_(other.channel_) { channel_->add_sender(); }
HookSender::~HookSender() { channel_->drop_sender(); }

}  // namespace velto::recording
