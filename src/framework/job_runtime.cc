#include "framework/job_runtime.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "framework/blocking_pool.h"
#include "framework/exception_text.h"

namespace velto::framework {

namespace {

using Outcome = std::expected<void, std::string>;
using Resume = std::move_only_function<void(Outcome)>;

constexpr int kTimerPending = 0;
constexpr int kTimerFired = 1;
constexpr int kTimerCancelled = 2;

// Which runtime, if any, owns the current thread: a runtime cannot shut itself down from inside.
thread_local const void* t_owner = nullptr;

template <class F>
void run_reporting(F& f, const char* what) {
  try {
    f();
  } catch (...) {
    std::fprintf(stderr, "[Framework] %s failed: %s\n", what, exception_text(std::current_exception()).c_str());
  }
}

}  // namespace

struct JobRuntime::Shared {
  // Held shared by everything that touches `io`, exclusively only to close; `io` is destroyed only
  // after `closed` is set, so whoever sees it false under the lock may use `io`.
  std::shared_mutex gate;
  bool closed = false;
  std::unique_ptr<asio::io_context> io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  std::vector<std::thread> workers;
  std::unique_ptr<detail::BlockingPool> blocking;
  std::unique_ptr<detail::BlockingPool> prompt;
  std::unique_ptr<detail::BlockingPool> network;

  detail::BlockingPool& pool(Lane lane) {
    switch (lane) {
      case Lane::prompt: return *prompt;
      case Lane::network: return *network;
      case Lane::shared: break;
    }
    return *blocking;
  }

  // Jobs suspended in run_blocking, by ticket. A resume is taken out and called when the work
  // returns, or destroyed by shutdown when the runtime closes first.
  std::mutex resume_mutex;
  std::uint64_t next_ticket = 0;
  std::unordered_map<std::uint64_t, Resume> resumes;

  std::mutex shutdown_mutex;
  bool shut_down = false;

  void finish_blocking(std::uint64_t ticket, Outcome outcome) {
    std::shared_lock lock(gate);
    if (closed) return;  // shutdown destroys the resume
    Resume resume;
    {
      std::lock_guard resumes_lock(resume_mutex);
      auto it = resumes.find(ticket);
      if (it == resumes.end()) return;
      resume = std::move(it->second);
      resumes.erase(it);
    }
    resume(std::move(outcome));  // posts to `io`, which the shared lock keeps alive
  }
};

bool Timer::cancel() {
  if (!state_) return false;
  int expected = kTimerPending;
  return state_->compare_exchange_strong(expected, kTimerCancelled);
}

Timer Timer::pending() { return Timer(std::make_shared<std::atomic<int>>(kTimerPending)); }

bool Timer::claim_run() {
  if (!state_) return false;
  int expected = kTimerPending;
  return state_->compare_exchange_strong(expected, kTimerFired);
}

JobRuntime::JobRuntime(Options options) : shared_(std::make_shared<Shared>()) {
  unsigned threads = options.async_threads == 0 ? 1 : options.async_threads;
  shared_->io = std::make_unique<asio::io_context>(static_cast<int>(threads));
  shared_->keep_running.emplace(shared_->io->get_executor());
  shared_->blocking = std::make_unique<detail::BlockingPool>(options.max_blocking_threads);
  shared_->prompt = std::make_unique<detail::BlockingPool>(options.prompt_threads, "velto-prompt");
  shared_->network = std::make_unique<detail::BlockingPool>(options.network_threads, "velto-network");
  for (unsigned i = 0; i < threads; ++i) {
    shared_->workers.emplace_back([io = shared_->io.get(), owner = shared_.get()] {
      pthread_setname_np(pthread_self(), "velto-job");
      t_owner = owner;
      for (;;) {
        try {
          io->run();
          return;
        } catch (...) {
          std::fprintf(stderr, "[Framework] job failed: %s\n", exception_text(std::current_exception()).c_str());
        }
      }
    });
  }
}

JobRuntime::~JobRuntime() { shutdown(kDefaultGrace); }

bool JobRuntime::spawn(Task<void> job) {
  std::shared_lock lock(shared_->gate);
  if (shared_->closed) return false;  // `job` is destroyed unstarted on return
  // Each job on a strand of its own: a completion posted from another thread (a blocking result)
  // then waits until the step that started the operation has fully returned. Asio 1.22 starts an
  // operation from inside await_suspend, so without the strand another worker could resume the
  // frame while the starting thread is still on its way out of it.
  asio::co_spawn(asio::make_strand(*shared_->io), std::move(job), [](std::exception_ptr e) {
    if (e) std::fprintf(stderr, "[Framework] job failed: %s\n", exception_text(e).c_str());
  });
  return true;
}

bool JobRuntime::post_erased(std::move_only_function<void()> job) {
  std::shared_lock lock(shared_->gate);
  if (shared_->closed) return false;
  asio::post(*shared_->io, [job = std::move(job)]() mutable { run_reporting(job, "job"); });
  return true;
}

bool JobRuntime::spawn_blocking(std::move_only_function<void()> work, Lane lane) {
  return shared_->pool(lane).submit([work = std::move(work), owner = shared_.get()]() mutable {
    t_owner = owner;
    run_reporting(work, "blocking job");
  });
}

Task<Outcome> JobRuntime::run_blocking_erased(std::move_only_function<void()> work, Lane lane) {
  std::weak_ptr<Shared> weak = shared_;
  auto initiation = [weak, lane](auto handler, std::move_only_function<void()> work) {
    auto shared = weak.lock();  // alive: this runs on one of its workers, which shutdown joins first
    Resume resume = [handler = std::move(handler)](Outcome outcome) mutable {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
        std::move(handler)(std::move(outcome));
      });
    };
    std::uint64_t ticket;
    {
      std::lock_guard lock(shared->resume_mutex);
      ticket = shared->next_ticket++;
      shared->resumes.emplace(ticket, std::move(resume));
    }
    bool submitted = shared->pool(lane).submit([weak, ticket, owner = shared.get(), work = std::move(work)]() mutable {
      t_owner = owner;
      Outcome outcome;
      try {
        work();
      } catch (...) {
        outcome = std::unexpected("blocking job failed: " + exception_text(std::current_exception()));
      }
      work = nullptr;
      if (auto shared = weak.lock()) shared->finish_blocking(ticket, std::move(outcome));
    });
    if (!submitted) shared->finish_blocking(ticket, std::unexpected(std::string("the job runtime is shut down")));
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(std::move(initiation), asio::use_awaitable,
                                                                            std::move(work));
}

Task<void> JobRuntime::sleep(std::chrono::steady_clock::duration delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  std::error_code ignored;  // only cancellation, which ends the wait early
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

Timer JobRuntime::call_after(std::chrono::steady_clock::duration delay, std::move_only_function<void()> callback) {
  std::shared_lock lock(shared_->gate);
  if (shared_->closed) return Timer{};
  Timer handle = Timer::pending();
  auto timer = std::make_shared<asio::steady_timer>(*shared_->io, delay);
  timer->async_wait([timer, handle, callback = std::move(callback)](const std::error_code& error) mutable {
    if (error) return;
    if (!handle.claim_run()) return;
    run_reporting(callback, "timer");
  });
  return handle;
}

std::size_t JobRuntime::shutdown(std::chrono::milliseconds grace) {
  if (t_owner == shared_.get()) {
    std::fputs("[Framework] the job runtime cannot be shut down from one of its own threads\n", stderr);
    return 0;
  }
  {
    std::lock_guard lock(shared_->shutdown_mutex);
    if (shared_->shut_down) return 0;
    shared_->shut_down = true;
  }
  {
    std::unique_lock lock(shared_->gate);
    shared_->closed = true;
  }
  shared_->keep_running.reset();
  shared_->io->stop();
  for (auto& worker : shared_->workers) worker.join();
  {
    std::lock_guard lock(shared_->shutdown_mutex);
    shared_->workers.clear();
  }

  // One grace for all three lanes: each is given what is left of it.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  auto left = [&] {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      deadline - std::chrono::steady_clock::now()));
  };
  std::size_t still_busy = shared_->blocking->shutdown(left());
  still_busy += shared_->prompt->shutdown(left());
  still_busy += shared_->network->shutdown(left());

  // Suspended jobs go before the context they would resume on.
  std::unordered_map<std::uint64_t, Resume> abandoned;
  {
    std::lock_guard lock(shared_->resume_mutex);
    abandoned.swap(shared_->resumes);
  }
  abandoned.clear();
  shared_->io.reset();
  return still_busy;
}

bool JobRuntime::is_shut_down() const {
  std::shared_lock lock(shared_->gate);
  return shared_->closed;
}

std::size_t JobRuntime::thread_count() const {
  std::lock_guard lock(shared_->shutdown_mutex);
  return shared_->workers.size() + shared_->blocking->thread_count() + shared_->prompt->thread_count() +
         shared_->network->thread_count();
}

}  // namespace velto::framework
