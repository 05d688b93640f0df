// Starting a hook on a thread of its own and waiting for it with a time-out, so that a hook that
// never comes up (an X server that does not answer) cannot hold its caller. The start's outcome
// stays here: the running hook, or why it did not start. Whoever gives up on a start that is still
// running leaves the hook, should it come later, to be stopped on the starting thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace velto::platform {

// `Hook` has stop(): removes the hook and ends its thread; no callback runs afterwards.
template <class Hook>
class HookStart {
 public:
  using Result = std::expected<std::unique_ptr<Hook>, std::string>;

  // Runs `start` on a new thread. `start` must not throw; a null hook counts as a start that failed
  // with `null_hook_error`.
  HookStart(std::function<Result()> start, std::string null_hook_error)
      : shared_(std::make_shared<Shared>()) {
    thread_ = std::thread([shared = shared_, start = std::move(start), error = std::move(null_hook_error)] {
      Result result = start();
      if (result && !*result) result = std::unexpected(error);
      std::unique_lock lock(shared->mutex);
      if (shared->abandoned) {
        lock.unlock();
        if (result) (*result)->stop();
        return;
      }
      shared->result = std::move(result);
      shared->changed.notify_all();
    });
  }

  // Gives up on a start still running and waits for its thread; stops the hook it brought.
  ~HookStart() {
    std::unique_ptr<Hook> hook;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->abandoned = true;
      if (shared_->result && *shared_->result) hook = std::move(**shared_->result);
    }
    if (hook) hook->stop();
    if (thread_.joinable()) thread_.join();
  }

  HookStart(const HookStart&) = delete;
  HookStart& operator=(const HookStart&) = delete;

  // Waits up to `wait` for the start to end; true once it has.
  bool wait_for(std::chrono::steady_clock::duration wait) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, wait, [&] { return shared_->result.has_value(); });
  }

  // True while the started hook is here (not taken).
  bool running() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->result && *shared_->result && **shared_->result;
  }

  // Why the start failed; empty while it runs and after a start that succeeded.
  std::string failure() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->result && !*shared_->result ? shared_->result->error() : std::string();
  }

  // The started hook, now the caller's; null while the start runs, after a failure, or once taken.
  std::unique_ptr<Hook> take() {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->result || !*shared_->result) return nullptr;
    return std::move(**shared_->result);
  }

  // Gives up on a start that still runs without waiting for its thread. The thread ends when the
  // start returns and stops the hook it brought; it holds only the shared record, never the caller,
  // so it may outlive this object. For callers whose hook callbacks hold nothing of their own.
  void let_go() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->abandoned = true;
    }
    if (thread_.joinable()) thread_.detach();
  }

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool abandoned = false;
    std::optional<Result> result;  // none while the start runs
  };
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace velto::platform
