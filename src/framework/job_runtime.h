// The job runtime: asynchronous jobs (coroutines on a few worker threads), a blocking pool for work
// that waits, and timers. Commands that answer later run here and own their Invocation; the event
// loop's thread is never used. Built on standalone Asio; blocking_pool.h holds the blocking threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

namespace velto::framework {

// An asynchronous job or a step of one: `co_await` it inside another Task.
template <class T = void>
using Task = asio::awaitable<T>;

// A callback scheduled with a TimerSource (JobRuntime::call_after). Dropping the handle does not
// cancel it.
class Timer {
 public:
  Timer() = default;
  // True when this call stopped the callback from running; false when it has already run, is
  // running, or was cancelled before.
  bool cancel();

  // For timer sources: a timer that neither ran nor was cancelled yet, and the step that claims the
  // right to run its callback (true once, and never after a successful cancel).
  static Timer pending();
  bool claim_run();

 private:
  explicit Timer(std::shared_ptr<std::atomic<int>> state) : state_(std::move(state)) {}
  std::shared_ptr<std::atomic<int>> state_;
};

// Where delayed callbacks come from. The job runtime runs them on its clock; a test hands in a
// source whose time it moves itself, so that holds and time-outs are tested without waiting.
class TimerSource {
 public:
  virtual ~TimerSource() = default;
  // Runs `callback` once `delay` has passed, unless the returned timer is cancelled first.
  virtual Timer call_after(std::chrono::steady_clock::duration delay, std::move_only_function<void()> callback) = 0;
};

// Which threads blocking work runs on. Each lane has threads of its own, so that work of one kind
// never waits for threads that another kind holds.
enum class Lane {
  // Work that blocks for its own length: runs, replays, recordings' consumers, file work.
  shared,
  // Work a person waits on at once (the hotkeys' actions, the panic, the stops): a few threads that
  // nothing slow may take.
  prompt,
  // Requests to other machines, each of which may wait many seconds for an answer: a few threads,
  // and the requests beyond them wait in a queue, holding no thread.
  network,
};

class JobRuntime final : public TimerSource {
 public:
  struct Options {
    unsigned async_threads = 4;
    std::size_t max_blocking_threads = 64;
    std::size_t prompt_threads = 4;
    std::size_t network_threads = 8;
  };
  // Grace that the destructor gives running blocking work.
  static constexpr std::chrono::milliseconds kDefaultGrace{2000};

  JobRuntime() : JobRuntime(Options{}) {}
  explicit JobRuntime(Options options);
  ~JobRuntime();
  JobRuntime(const JobRuntime&) = delete;
  JobRuntime& operator=(const JobRuntime&) = delete;

  // Starts an asynchronous job; the caller keeps no handle to it. False after shutdown, when the
  // job is destroyed unstarted (an Invocation it owned then rejects its call). An exception that
  // leaves a job is written to standard error. Give a job what it needs as parameters, which move
  // into it: a coroutine lambda's captures die with the lambda, before the job runs.
  //   jobs.spawn([](Invocation call) -> Task<void> { ...; }(std::move(call)));
  bool spawn(Task<void> job);

  // Runs a plain function as a job on a worker thread. It must not block; use run_blocking or
  // spawn_blocking for that. False, dropping it, after shutdown.
  template <class F>
  bool post(F job) {
    static_assert(!std::is_same_v<std::invoke_result_t<F&>, Task<void>>,
                  "a coroutine is started with spawn(), not post()");
    return post_erased(std::move(job));
  }

  // Runs `work` on the threads of `lane` without waiting for it. False, dropping it, after shutdown.
  bool spawn_blocking(std::move_only_function<void()> work, Lane lane = Lane::shared);

  // Runs `work` on the threads of `lane` and resumes the awaiting job with its value once it returns,
  // without holding a worker thread meanwhile. Error text when `work` threw ("blocking job failed:
  // ..."), or the runtime shut down before it could run.
  //
  // g++ 12 destroys a capture twice when a lambda whose captures need destruction (a shared_ptr, a
  // string) is written inside a co_await expression. Name such a lambda first:
  //   auto work = [recorder] { return diagnose(*recorder); };
  //   auto result = co_await jobs.run_blocking(std::move(work));
  template <class F, class R = std::invoke_result_t<F&>>
  Task<std::expected<R, std::string>> run_blocking(F work, Lane lane = Lane::shared) {
    if constexpr (std::is_void_v<R>) {
      return run_blocking_erased(std::move(work), lane);
    } else {
      return run_blocking_value<R>(std::move(work), lane);
    }
  }

  // Waits `delay` inside a job, holding no thread.
  static Task<void> sleep(std::chrono::steady_clock::duration delay);

  // Runs `callback` on a worker thread once `delay` has passed, unless cancelled first or the runtime
  // shut down. After shutdown the returned timer is inert.
  Timer call_after(std::chrono::steady_clock::duration delay, std::move_only_function<void()> callback) override;

  // Ends the runtime: refuses new work, stops the worker threads (suspended jobs and pending timers
  // are destroyed, so invocations they own reject their calls), waits up to `grace` for running
  // blocking work and joins every thread that is free by then. Returns the number of blocking
  // threads still busy, which were detached: they end when their work returns, and the caller should
  // end the process soon, since that work may still use what it captured. Idempotent; the later
  // calls return 0.
  std::size_t shutdown(std::chrono::milliseconds grace = kDefaultGrace);

  bool is_shut_down() const;

  // Threads the runtime holds at this moment: async workers plus the blocking threads of every lane
  // (for tests).
  std::size_t thread_count() const;

 private:
  struct Shared;

  bool post_erased(std::move_only_function<void()> job);
  Task<std::expected<void, std::string>> run_blocking_erased(std::move_only_function<void()> work, Lane lane);

  // Kept apart from run_blocking: g++ 12 destroys this frame's locals before the co_return value is
  // taken when the coroutine body sits in an `if constexpr` branch.
  template <class R, class F>
  Task<std::expected<R, std::string>> run_blocking_value(F work, Lane lane) {
    // The slot belongs to the work, not to this frame, which shutdown may destroy first.
    auto slot = std::make_shared<std::optional<R>>();
    std::move_only_function<void()> fill = [slot, work = std::move(work)]() mutable { slot->emplace(work()); };
    auto done = co_await run_blocking_erased(std::move(fill), lane);
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return std::move(**slot);
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace velto::framework
