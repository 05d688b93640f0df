#include "main/capture_snapshot.h"

namespace velto::main {

// Ends one wait when its time is up. The timer's callback owns it, and the wait also ends when the
// callback is dropped unrun, as a job runtime that shuts down drops its timers: no wait outlives
// the runtime that was to end it.
class CaptureSnapshot::Bound {
 public:
  explicit Bound(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~Bound() { expire(); }
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;

  void expire() {
    {
      std::lock_guard lock(state_->mutex);
      *expired_ = true;
    }
    state_->changed.notify_all();
  }
  // Read under the state's lock.
  std::shared_ptr<const bool> expired() const { return expired_; }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<bool> expired_ = std::make_shared<bool>(false);
};

std::uint64_t CaptureSnapshot::open() {
  std::lock_guard lock(state_->mutex);
  state_->pending = true;
  state_->image_ref.reset();
  return ++state_->opening;
}

void CaptureSnapshot::settle(std::uint64_t opening, std::optional<std::string> image_ref) {
  {
    std::lock_guard lock(state_->mutex);
    if (opening != state_->opening) return;
    state_->pending = false;
    state_->image_ref = std::move(image_ref);
  }
  state_->changed.notify_all();
}

std::optional<std::string> CaptureSnapshot::wait() {
  std::uint64_t opening = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->pending) return state_->image_ref;
    opening = state_->opening;
  }
  auto bound = std::make_unique<Bound>(state_);
  auto expired = bound->expired();
  framework::Timer timer = timers_.call_after(bound_, [bound = std::move(bound)] { bound->expire(); });
  std::optional<std::string> result;
  {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return *expired || !state_->pending || state_->opening != opening; });
    if (!state_->pending && state_->opening == opening) result = state_->image_ref;
  }
  timer.cancel();
  return result;
}

}  // namespace velto::main
