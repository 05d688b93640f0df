#include "picker/picker.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "platform/hook_start.h"

namespace velto::picker {
namespace {

using std::chrono::steady_clock;

// How often a wait looks at the clock when nothing wakes it: the clock may be a test's.
constexpr std::chrono::milliseconds kPollSlice{20};

struct Press {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

int random_start() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 2)(engine);
}

}  // namespace

// One pick's answer channel and cancel signal, as one mailbox with a condition variable. Its lock is
// taken last, never around another one.
struct Picker::Mailbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Press> click;
  bool answer_dropped = false;  // the answer's sending end went away without an answer
  bool cancel_fired = false;

  void drop_answer() {
    std::lock_guard lock(mutex);
    answer_dropped = true;
    changed.notify_all();
  }
  void fire_cancel() {
    std::lock_guard lock(mutex);
    cancel_fired = true;
    changed.notify_all();
  }
};

// The process-wide records. The slot's lock and the state's lock are never held together.
struct Picker::Shared {
  std::atomic<std::uint64_t> pick_counter{1};

  std::mutex slot_mutex;
  std::optional<std::uint64_t> slot_pick;
  std::shared_ptr<Mailbox> slot_cancel;  // the cancel sender of the pick in the slot

  std::mutex state_mutex;
  std::shared_ptr<Mailbox> answer_sender;
  std::uint64_t active_pick = 0;
  bool taken = false;
  bool cancelled = true;  // between picks a hook still installed passes everything on

  // Under state_mutex.
  void drop_answer_sender() {
    if (answer_sender) answer_sender->drop_answer();
    answer_sender.reset();
  }

  // On the hook thread, for every mouse event of pick `pick`. Only the first left press of a pick
  // that is neither over nor answered takes the answer; every event is passed on by the hook.
  void on_mouse(std::uint64_t pick, const PickMouseEvent& event) {
    if (event.message != kWmLButtonDown) return;
    std::shared_ptr<Mailbox> sender;
    {
      std::lock_guard lock(state_mutex);
      if (cancelled || taken || active_pick != pick) return;
      taken = true;
      sender = std::move(answer_sender);
      answer_sender.reset();
    }
    if (!sender) return;
    std::lock_guard lock(sender->mutex);
    sender->click = Press{event.x, event.y};
    sender->changed.notify_all();
  }
};

Picker::Picker(std::shared_ptr<PickHooks> hooks, std::shared_ptr<CursorSystem> cursors,
               std::shared_ptr<PickScreen> screen, PickerOptions options)
    : hooks_(std::move(hooks)),
      cursors_(std::move(cursors)),
      screen_(std::move(screen)),
      options_(std::move(options)),
      shared_(std::make_shared<Shared>()) {}

Picker::~Picker() = default;

steady_clock::time_point Picker::now() const { return options_.clock ? options_.clock() : steady_clock::now(); }

std::expected<PickResult, std::string> Picker::pick(bool window_anchored, bool capture_snapshot) {
  const std::uint64_t pick_id = shared_->pick_counter.fetch_add(1);
  auto mailbox = std::make_shared<Mailbox>();
  {
    std::lock_guard lock(shared_->slot_mutex);
    if (shared_->slot_pick) return std::unexpected(std::string(kPickInProgress));
    shared_->slot_pick = pick_id;
    shared_->slot_cancel = mailbox;
  }
  {
    std::lock_guard lock(shared_->state_mutex);
    shared_->drop_answer_sender();
    shared_->answer_sender = mailbox;
    shared_->active_pick = pick_id;
    shared_->taken = false;
    shared_->cancelled = false;
  }

  // The hook's callback holds only the shared records, so a start that outlasts its time-out may be
  // let go: it stops its late hook itself.
  platform::HookStart<PickHookThread> start(
      [hooks = hooks_, shared = shared_, pick_id]() -> platform::HookStart<PickHookThread>::Result {
        try {
          return hooks->start([shared, pick_id](const PickMouseEvent& event) { shared->on_mouse(pick_id, event); });
        } catch (const std::exception& error) {
          std::fprintf(stderr, "[Picker] the mouse hook did not start: %s\n", error.what());
          return std::unexpected(std::string(kHookInitFailed));
        }
      },
      std::string(kHookInitFailed));
  const auto deadline = now() + options_.start_timeout;
  bool started = false;
  while (!(started = start.wait_for(kPollSlice)) && now() < deadline) {
  }
  if (!started) {
    start.let_go();
    teardown(pick_id, nullptr);
    return std::unexpected(std::string(kHookInitTimeout));
  }
  std::unique_ptr<PickHookThread> hook_thread = start.take();
  if (!hook_thread) {
    teardown(pick_id, nullptr);
    return std::unexpected(start.failure());
  }

  set_pick_cursor(*cursors_, true);

  // The first of answer, cancel and time-out; when several are ready the one looked at first wins,
  // starting at a random one.
  enum class Outcome { click, no_answer, cancelled, timed_out };
  Outcome outcome = Outcome::timed_out;
  Press press;
  {
    const auto deadline = now() + options_.click_timeout;
    std::unique_lock lock(mailbox->mutex);
    for (bool decided = false; !decided;) {
      const int start = random_start();
      for (int i = 0; i < 3 && !decided; ++i) {
        switch ((start + i) % 3) {
          case 0:
            if (mailbox->click) {
              press = *mailbox->click;
              outcome = Outcome::click;
              decided = true;
            } else if (mailbox->answer_dropped) {
              outcome = Outcome::no_answer;
              decided = true;
            }
            break;
          case 1:
            if (mailbox->cancel_fired) {
              outcome = Outcome::cancelled;
              decided = true;
            }
            break;
          default:
            if (now() >= deadline) {
              outcome = Outcome::timed_out;
              decided = true;
            }
            break;
        }
      }
      if (!decided) mailbox->changed.wait_for(lock, kPollSlice);
    }
  }

  teardown(pick_id, std::move(hook_thread));
  switch (outcome) {
    case Outcome::no_answer:
      return std::unexpected(std::string(kNoPickResult));
    case Outcome::cancelled:
      return std::unexpected(std::string(kPickCancelled));
    case Outcome::timed_out:
      return std::unexpected(std::string(kPickTimedOut));
    case Outcome::click:
      break;
  }
  // The snapshot is taken here, after the hook has passed the press on: a capture inside the hook
  // would hold every mouse event of the desktop while it runs.
  return build_result(press.x, press.y, window_anchored, capture_snapshot);
}

void Picker::teardown(std::uint64_t pick_id, std::unique_ptr<PickHookThread> hook_thread) {
  set_pick_cursor(*cursors_, false);
  {
    std::lock_guard lock(shared_->state_mutex);
    if (shared_->active_pick == pick_id) {
      shared_->cancelled = true;
      shared_->drop_answer_sender();
      shared_->taken = false;
    }
  }
  if (hook_thread) {
    struct Stopped {
      std::mutex mutex;
      std::condition_variable changed;
      bool done = false;
    };
    auto stopped = std::make_shared<Stopped>();
    // Detached: a hook thread that does not end must not hold the pick beyond its stop time-out. This
    // thread ends when the hook's stop returns; it owns the hook and the flag, nothing of the picker,
    // so it may outlive both the pick and the picker.
    std::thread([thread = std::move(hook_thread), stopped]() mutable {
      thread->stop();
      thread.reset();
      std::lock_guard lock(stopped->mutex);
      stopped->done = true;
      stopped->changed.notify_all();
    }).detach();
    std::unique_lock lock(stopped->mutex);
    if (!stopped->changed.wait_for(lock, options_.stop_timeout, [&] { return stopped->done; })) {
      // The state says cancelled, so the late thread passes everything on until it ends.
      std::fputs("[Picker] the mouse hook thread did not end in time; it is left to end on its own\n", stderr);
    }
  }
  std::lock_guard lock(shared_->slot_mutex);
  if (shared_->slot_pick == pick_id) {
    shared_->slot_cancel.reset();
    shared_->slot_pick.reset();
  }
}

PickResult Picker::build_result(std::int32_t x, std::int32_t y, bool window_anchored, bool capture_snapshot) {
  PickResult result;
  const auto window = screen_->window_at(x, y);
  const auto monitor = screen_->monitor_at(x, y);
  std::optional<platform::Point> origin;
  if (window_anchored && window && window->hwnd) origin = screen_->client_origin(*window->hwnd);
  if (origin) {
    result.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(origin->x));
    result.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(y) - static_cast<std::uint32_t>(origin->y));
  } else {
    result.x = x;
    result.y = y;
    if (monitor) {
      result.target_meta.device = monitor->device;
      result.target_meta.scale_factor = monitor->scale_factor;
    }
    result.target_meta.coord_space = config::CoordSpace::physical;
  }
  result.window_guard = window;
  result.screen_x = x;
  result.screen_y = y;
  if (capture_snapshot) {
    if (auto area = snapshot_area(x, y, monitor)) {
      if (auto path = screen_->capture(area->x, area->y, area->width, area->height)) {
        result.image_ref = std::move(*path);
        result.image_origin = ImageOrigin{area->x, area->y};
      }
    }
  }
  return result;
}

void Picker::cancel() {
  std::shared_ptr<Mailbox> cancel_sender;
  {
    std::lock_guard lock(shared_->slot_mutex);
    if (shared_->slot_pick) cancel_sender = std::move(shared_->slot_cancel);
    shared_->slot_cancel.reset();
  }
  if (cancel_sender) cancel_sender->fire_cancel();
  std::lock_guard lock(shared_->state_mutex);
  shared_->cancelled = true;
  shared_->drop_answer_sender();
}

}  // namespace velto::picker
