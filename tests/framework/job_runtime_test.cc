/*
 * Runs coroutine jobs, posted callbacks, timers and blocking work on a JobRuntime and checks where
 * they run, what they hand back and what shutdown does with them. Promises and futures carry
 * results to the test's thread, while latches hold work at a known point so that the order of
 * events does not depend on luck. Waits for a result have a time limit, so a lost job fails a
 * check. The shutdown tests compare the process's thread count with one taken before the runtime
 * existed, and use a small owning type to see that job frames are destroyed.
 */
#include "framework/job_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <stdexcept>
#include <thread>

#include "support/eventually.h"

namespace velto::framework {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velto::testing::eventually;

constexpr auto kNoHang = 10s;  // anything that takes this long is a hang

// The kernel lists one entry for each thread of the process, so this also sees threads that the
// runtime has detached and no longer counts itself.
std::size_t listed_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

std::size_t process_threads() {
  // The first thread a process starts may bring a helper of the toolchain with it (the thread
  // sanitizer's); start one before counting so that only the runtime's threads make a difference.
  // A joined thread can still be listed for a moment while the kernel ends it: counted then, it
  // would stand for a thread that never goes.
  static const bool warmed = [] {
    std::size_t with_it = 0;
    // The thread counts while it is alive, so with_it includes it. With only the main thread
    // beside it, it reads 2, and the wait below ends when the list is back to 1.
    std::thread([&] { with_it = listed_threads(); }).join();
    return eventually([&] { return listed_threads() < with_it; });
  }();
  (void)warmed;
  return listed_threads();
}

// Only reports whether the result came in time and leaves the value in the future, so the caller
// can still call get(). Callers assert on it before get(), which would otherwise block without
// limit.
template <class T>
bool ready(std::future<T>& f) {
  return f.wait_for(kNoHang) == std::future_status::ready;
}

// Records its own destruction: shows that a job's frame (and what it owns) is gone.
struct Owned {
  explicit Owned(std::atomic<bool>& gone) : gone(&gone) {}
  // Moving clears the source's pointer, so of all the objects an Owned passes through on its way
  // into a coroutine frame only the last one sets the flag. Declaring the move also rules out
  // copies, which would set it too early.
  Owned(Owned&& other) noexcept : gone(std::exchange(other.gone, nullptr)) {}
  ~Owned() {
    if (gone) *gone = true;
  }
  std::atomic<bool>* gone;
};

// The promise is taken by value and so lives in the coroutine's frame across both awaits. The
// runtime is only referred to and must outlive the job. The result is 42, or -1 if the blocking
// work reported an error.
Task<void> sleep_then_blocking_value(JobRuntime& rt, std::promise<int> result) {
  co_await JobRuntime::sleep(5ms);
  auto value = co_await rt.run_blocking([] { return 41 + 1; });
  result.set_value(value ? *value : -1);
}

TEST(JobRuntimeTest, JobsAwaitTimersAndBlockingWork) {
  JobRuntime rt;
  std::promise<int> result;
  // The future has to be taken first, because the promise is moved into the job on the next line.
  auto future = result.get_future();
  ASSERT_TRUE(rt.spawn(sleep_then_blocking_value(rt, std::move(result))));
  ASSERT_TRUE(ready(future));
  EXPECT_EQ(future.get(), 42);

  std::promise<void> posted;
  auto posted_future = posted.get_future();
  ASSERT_TRUE(rt.post([&posted] { posted.set_value(); }));
  EXPECT_TRUE(ready(posted_future));
}

// Awaits one piece of work that throws and one that returns nothing. The exception does not come
// out of the co_await: it arrives as the error of the returned value, so the job goes on to its
// second await.
Task<void> blocking_outcomes(JobRuntime& rt, std::promise<std::pair<std::string, bool>> result) {
  auto failed = co_await rt.run_blocking([]() -> int { throw std::runtime_error("boom"); });
  auto fine = co_await rt.run_blocking([] {});
  result.set_value({failed ? "no error" : failed.error(), fine.has_value()});
}

TEST(JobRuntimeTest, BlockingWorkThatThrowsBecomesAnErrorText) {
  JobRuntime rt;
  std::promise<std::pair<std::string, bool>> result;
  auto future = result.get_future();
  rt.spawn(blocking_outcomes(rt, std::move(result)));
  ASSERT_TRUE(ready(future));
  auto [error, void_ok] = future.get();
  // The text is a fixed prefix followed by the exception's what().
  EXPECT_EQ(error, "blocking job failed: boom");
  EXPECT_TRUE(void_ok);
}

Task<void> await_blocking_wait(JobRuntime& rt, std::latch& gate, std::promise<void> done) {
  // The closure holds the latch's address by value. It therefore refers to the latch itself and to
  // nothing in this coroutine's frame.
  co_await rt.run_blocking([g = &gate] { g->wait(); });
  done.set_value();
}

// The text is owned jointly by the test, this frame and the closure that goes to the pool. That
// lets the test tell from the use count whether the runtime released each copy.
Task<void> blocking_text(JobRuntime& rt, std::shared_ptr<std::string> shared, std::promise<std::string> result) {
  auto work = [shared] { return *shared + " from the pool"; };  // named: see run_blocking
  auto text = co_await rt.run_blocking(std::move(work));
  result.set_value(text ? *text : text.error());
}

TEST(JobRuntimeTest, BlockingWorkHandsBackValuesThatOwnMemory) {
  JobRuntime rt;
  auto shared = std::make_shared<std::string>("a text long enough to live on the heap");
  std::promise<std::string> result;
  auto future = result.get_future();
  rt.spawn(blocking_text(rt, shared, std::move(result)));
  ASSERT_TRUE(ready(future));
  EXPECT_EQ(future.get(), "a text long enough to live on the heap from the pool");
  // The result is set while the job's frame still holds its copy, so the count may stay above 1
  // for a moment after the future is ready. The 1 that remains is the test's own pointer.
  EXPECT_TRUE(eventually([&] { return shared.use_count() == 1; })) << "every copy of the capture is released once";
}

// There is a single async thread. If the held job occupied it, neither the posted callback nor the
// timer below could run, and their futures would time out.
TEST(JobRuntimeTest, ASlowBlockingJobNeverDelaysAnother) {
  JobRuntime rt(JobRuntime::Options{.async_threads = 1, .max_blocking_threads = 64});
  std::latch release(1);
  std::promise<void> slow_done;
  auto slow = slow_done.get_future();
  rt.spawn(await_blocking_wait(rt, release, std::move(slow_done)));

  std::promise<void> blocking_done, posted_done, timer_done;
  auto blocking = blocking_done.get_future(), posted = posted_done.get_future(), timer = timer_done.get_future();
  rt.spawn_blocking([&] { blocking_done.set_value(); });
  rt.post([&] { posted_done.set_value(); });
  rt.call_after(1ms, [&] { timer_done.set_value(); });
  // A latch that starts at zero lets wait() return at once, so this second job goes the same way
  // as the held one but can finish.
  std::latch other_released(0);
  std::promise<void> other_done;
  auto other = other_done.get_future();
  rt.spawn(await_blocking_wait(rt, other_released, std::move(other_done)));

  EXPECT_TRUE(ready(blocking));
  EXPECT_TRUE(ready(posted));
  EXPECT_TRUE(ready(timer));
  EXPECT_TRUE(ready(other));
  // A wait of zero only polls. It shows that the four results above arrived while the first job
  // was still blocked, not after it.
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout) << "the slow job is still held";
  release.count_down();
  EXPECT_TRUE(ready(slow));
}

// With 8 jobs and 2 async threads, blocking work run on the async threads would stop with 2
// arrivals at the latch, and the other 6 would never come.
TEST(JobRuntimeTest, BlockingJobsRunAtTheSameTimeBeyondTheWorkerCount) {
  constexpr int kJobs = 8;
  JobRuntime rt(JobRuntime::Options{.async_threads = 2, .max_blocking_threads = 64});
  // Each job waits until all of them have started: they finish only if all run at once.
  std::latch all_started(kJobs);
  std::vector<std::future<void>> done;
  for (int i = 0; i < kJobs; ++i) {
    std::promise<void> p;
    done.push_back(p.get_future());
    // The lambda captures nothing and takes everything as parameters. Parameters are kept in the
    // coroutine's frame, whereas captures would stay in the closure object, which is gone at the
    // end of this statement while the job may still be suspended.
    rt.spawn([](JobRuntime& rt, std::latch& all, std::promise<void> p) -> Task<void> {
      co_await rt.run_blocking([a = &all] { a->arrive_and_wait(); });
      p.set_value();
    }(rt, all_started, std::move(p)));
  }
  for (auto& f : done) EXPECT_TRUE(ready(f));
}

// Work of each lane runs on threads of its own: with every shared thread and every network thread
// held, and more network requests queued behind them, prompt work runs at once; and the network
// requests never take more threads than their lane has.
TEST(JobRuntimeTest, PromptWorkRunsWhileTheSharedAndNetworkLanesAreFull) {
  constexpr std::size_t kShared = 3, kNetwork = 2, kQueued = 20;
  JobRuntime rt(JobRuntime::Options{
      .async_threads = 1, .max_blocking_threads = kShared, .prompt_threads = 1, .network_threads = kNetwork});
  // Counted after the runtime is built, so the threads its constructor started are part of the
  // baseline and only those added for work show up later.
  const std::size_t before = process_threads();
  std::latch release(1);
  std::atomic<int> network_running{0}, network_peak{0}, network_done{0};
  for (std::size_t i = 0; i < kShared; ++i) rt.spawn_blocking([&] { release.wait(); });
  for (std::size_t i = 0; i < kNetwork + kQueued; ++i) {
    rt.spawn([](JobRuntime& rt, std::latch& release, std::atomic<int>& running, std::atomic<int>& peak,
                std::atomic<int>& done) -> Task<void> {
      auto wait = [&] {
        const int now = running.fetch_add(1) + 1;
        // Raises the peak to now unless it is already as high. A failed exchange reloads seen, so
        // the test is repeated against the newer value: with now 2 and seen 1 it stores 2, while a
        // thread with now 1 that then sees 2 stops.
        for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
        }
        release.wait();
        running.fetch_sub(1);
      };
      (void)co_await rt.run_blocking(std::move(wait), Lane::network);
      done.fetch_add(1);
    }(rt, release, network_running, network_peak, network_done));
  }
  // Both network threads must be inside their work before the prompt job is started, or the checks
  // below would not be made against a full lane.
  ASSERT_TRUE(eventually([&] { return network_running.load() == static_cast<int>(kNetwork); }));

  std::promise<void> prompt_done, shared_done;
  auto prompt = prompt_done.get_future(), shared = shared_done.get_future();
  rt.spawn_blocking([&] { prompt_done.set_value(); }, Lane::prompt);
  // The three shared threads are waiting on the latch, so this job has to queue until it is
  // released.
  rt.spawn_blocking([&] { shared_done.set_value(); });
  EXPECT_TRUE(ready(prompt)) << "prompt work waited for the other lanes";
  EXPECT_EQ(shared.wait_for(0s), std::future_status::timeout) << "the shared lane was over its cap";
  // That is 3 shared, 2 network and 1 prompt thread, 6 above the baseline. The 20 network requests
  // still waiting add none.
  EXPECT_EQ(process_threads(), before + kShared + kNetwork + 1) << "queued requests hold threads";

  release.count_down();
  EXPECT_TRUE(ready(shared));
  EXPECT_TRUE(eventually([&] { return network_done.load() == static_cast<int>(kNetwork + kQueued); }));
  // Read only after all 22 requests are done, so the peak covers the queued ones as well as the
  // first two.
  EXPECT_EQ(network_peak.load(), static_cast<int>(kNetwork));
}

TEST(JobRuntimeTest, TimersFireOnceUnlessCancelledFirst) {
  // One worker, held busy while the timers are set, so that none can fire before it is cancelled.
  JobRuntime rt(JobRuntime::Options{.async_threads = 1, .max_blocking_threads = 1});
  std::latch hold(1);
  // Occupies the only async thread until hold is counted down, which happens after both cancel
  // calls.
  rt.post([&hold] { hold.wait(); });
  std::atomic<int> fired = 0, cancelled_ran = 0;
  std::promise<void> sentinel;
  auto sentinel_done = sentinel.get_future();
  Timer once = rt.call_after(0ms, [&] { ++fired; });
  Timer cancelled = rt.call_after(0ms, [&] { ++cancelled_ran; });
  // Due 20 ms after the others, so once it has fired the two timers of 0 ms have had their turn
  // and the counters can be read. Its Timer is dropped at once and it still fires: letting go of
  // the handle does not cancel.
  rt.call_after(20ms, [&] { sentinel.set_value(); });
  EXPECT_TRUE(cancelled.cancel());
  EXPECT_FALSE(cancelled.cancel()) << "a second cancel has nothing left to stop";
  hold.count_down();
  ASSERT_TRUE(ready(sentinel_done));
  EXPECT_EQ(fired.load(), 1);
  EXPECT_EQ(cancelled_ran.load(), 0);
  EXPECT_FALSE(once.cancel()) << "too late: it has run";
  // A Timer that was never set has nothing to stop, so cancelling it is allowed and returns false.
  EXPECT_FALSE(Timer().cancel());
}

TEST(JobRuntimeTest, SleepWaitsAtLeastItsDelay) {
  JobRuntime rt;
  std::promise<Clock::duration> waited;
  auto future = waited.get_future();
  rt.spawn([](std::promise<Clock::duration> waited) -> Task<void> {
    // The clock starts inside the job, so time spent waiting for a thread is not counted towards
    // the sleep. Clock is steady, so a change of the system time cannot shorten the measured span.
    auto start = Clock::now();
    co_await JobRuntime::sleep(30ms);
    waited.set_value(Clock::now() - start);
  }(std::move(waited)));
  ASSERT_TRUE(ready(future));
  EXPECT_GE(future.get(), 30ms);
}

// Throws from a posted callback, a coroutine and blocking work, with one thread for each kind of
// work. If an exception ended or blocked that thread, the jobs queued afterwards would not run.
TEST(JobRuntimeTest, AJobThatThrowsLeavesTheRuntimeWorking) {
  JobRuntime rt(JobRuntime::Options{.async_threads = 1, .max_blocking_threads = 1});
  rt.post([] { throw std::runtime_error("job bug"); });
  rt.spawn([]() -> Task<void> {
    co_await JobRuntime::sleep(0ms);
    throw std::runtime_error("coroutine bug");
  }());
  rt.spawn_blocking([] { throw std::logic_error("blocking bug"); });
  std::promise<void> after, blocking_after;
  auto f = after.get_future(), g = blocking_after.get_future();
  rt.post([&] { after.set_value(); });
  rt.spawn_blocking([&] { blocking_after.set_value(); });
  EXPECT_TRUE(ready(f));
  EXPECT_TRUE(ready(g));
}

TEST(JobRuntimeTest, ShutdownDestroysSuspendedJobsAndTimersAndJoinsEveryThread) {
  const std::size_t before = process_threads();
  std::atomic<bool> job_gone = false, timer_ran = false, timer_gone = false, blocking_ran = false;
  std::latch started(1);
  {
    JobRuntime rt;
    rt.spawn([]([[maybe_unused]] Owned owned, std::latch& started) -> Task<void> {
      started.count_down();
      co_await JobRuntime::sleep(1h);
    }(Owned(job_gone), started));
    // An Owned cannot be copied, so the shared pointer keeps the callback copyable. The flag is
    // set only when the last copy of the callback is gone.
    rt.call_after(1h, [&timer_ran, owned = std::make_shared<Owned>(timer_gone)] { timer_ran = true; });
    rt.spawn_blocking([&] { blocking_ran = true; });
    // Makes sure the job's body has begun before shutdown. Otherwise the test might only see a job
    // destroyed that had never run.
    started.wait();
    ASSERT_TRUE(eventually([&] { return blocking_ran.load(); }));
    EXPECT_GT(process_threads(), before);
    // The result counts blocking threads that were still in their work. Here the blocking work is
    // already over, so it is 0.
    EXPECT_EQ(rt.shutdown(), 0u);
    EXPECT_TRUE(job_gone) << "the suspended job and what it owned are destroyed";
    EXPECT_TRUE(timer_gone) << "the pending timer's callback is destroyed";
    EXPECT_FALSE(timer_ran);
    EXPECT_EQ(rt.thread_count(), 0u);
    // Joined, a thread can still be listed for a moment while the kernel ends it.
    EXPECT_TRUE(eventually([&] { return process_threads() == before; })) << "no thread is left behind";
  }
  // The runtime's destructor has now run after the explicit shutdown, and the count must be
  // unchanged.
  EXPECT_EQ(process_threads(), before);
}

TEST(JobRuntimeTest, ShutdownDetachesBlockingWorkThatOutlastsTheGrace) {
  const std::size_t before = process_threads();
  std::atomic<bool> job_gone = false, work_started = false, work_finished = false;
  // The latch and the flags are declared outside the block below because the detached thread goes
  // on using them after the runtime is destroyed.
  std::latch release(1);
  {
    JobRuntime rt;
    rt.spawn([](JobRuntime& rt, [[maybe_unused]] Owned owned, std::latch& release, std::atomic<bool>& started,
                std::atomic<bool>& finished) -> Task<void> {
      // Pointers, not references into this frame: shutdown destroys the frame while the work runs.
      co_await rt.run_blocking([r = &release, s = &started, f = &finished] {
        *s = true;
        r->wait();
        *f = true;
      });
    }(rt, Owned(job_gone), release, work_started, work_finished));
    ASSERT_TRUE(eventually([&] { return work_started.load(); }));
    auto start = Clock::now();
    // The work cannot end before the latch is released, so the grace of 20 ms surely runs out.
    // shutdown then returns the number of threads it left behind.
    EXPECT_EQ(rt.shutdown(20ms), 1u) << "one blocking thread is still in its work";
    EXPECT_LT(Clock::now() - start, kNoHang);
    EXPECT_TRUE(job_gone) << "the job waiting for that work is destroyed, not left hanging";
    // A detached thread no longer counts as the runtime's own, although the process still has it.
    EXPECT_EQ(rt.thread_count(), 0u);
  }
  EXPECT_FALSE(work_finished);
  release.count_down();  // the detached thread now finishes its work and ends
  EXPECT_TRUE(eventually([&] { return work_finished && process_threads() == before; }));
}

TEST(JobRuntimeTest, NothingStartsAfterShutdown) {
  JobRuntime rt;
  EXPECT_FALSE(rt.is_shut_down());
  rt.shutdown();
  EXPECT_TRUE(rt.is_shut_down());
  std::atomic<bool> job_gone = false, ran = false;
  EXPECT_FALSE(rt.spawn([](Owned) -> Task<void> { co_return; }(Owned(job_gone))));
  EXPECT_TRUE(job_gone) << "a refused job is destroyed at once";
  EXPECT_FALSE(rt.post([&] { ran = true; }));
  EXPECT_FALSE(rt.spawn_blocking([&] { ran = true; }));
  // The handle returned after shutdown has no timer behind it, so there is nothing to cancel.
  EXPECT_FALSE(rt.call_after(0ms, [&] { ran = true; }).cancel());
  EXPECT_EQ(rt.shutdown(), 0u);
  EXPECT_FALSE(ran);
}

// A thread cannot join itself, so shutdown called from a posted job changes nothing. It returns 0,
// the same as a shutdown that left no thread behind; only is_shut_down tells the two apart.
TEST(JobRuntimeTest, AJobCannotShutItsOwnRuntimeDown) {
  JobRuntime rt;
  std::promise<std::size_t> refused;
  auto future = refused.get_future();
  rt.post([&] { refused.set_value(rt.shutdown()); });
  ASSERT_TRUE(ready(future));
  EXPECT_EQ(future.get(), 0u);
  EXPECT_FALSE(rt.is_shut_down());
  std::promise<void> still;
  auto f = still.get_future();
  rt.post([&] { still.set_value(); });
  EXPECT_TRUE(ready(f));
}

}  // namespace
}  // namespace velto::framework
