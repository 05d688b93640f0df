/*
 * Puts short-lived memory in front of a live window source: a question is looked up here first,
 * and only a miss reaches `live_`. Single questions and batches share the same maps, so an answer
 * fetched by one serves the other. Most answers are tied to the event counter, so `set_backlog`
 * has to run before an event's questions; process ids and root owners sit in maps of their own
 * that ignore the event and the clock.
 */
#include "recording/shared_answers.h"

namespace velto::recording {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kKeptAtMost = 512;

}  // namespace

// The pointer leads into `kept_` and dies when `keep` clears or overwrites the entry, so callers
// copy the answer out first.
const platform::WindowAnswer* SharedAnswers::shared(const platform::WindowQuestion& question) {
  auto found = kept_.find(question);
  if (found == kept_.end()) return nullptr;
  if (found->second.event == event_) return &found->second.answer;
  // An answer from an earlier event needs both a backlog and a small age: at 50 ms it still
  // stands, past that it is asked again. Within one event age is not checked.
  if (!backlog_ || Clock::now() - found->second.at > kSharedFor) return nullptr;
  return &found->second.answer;
}

void SharedAnswers::keep(const platform::WindowQuestion& question, platform::WindowAnswer answer) {
  // Emptied whole before the insert, so the map never exceeds 512 entries: the next `keep` after
  // that leaves just one.
  if (kept_.size() >= kKeptAtMost) kept_.clear();
  kept_.insert_or_assign(question, Kept{std::move(answer), Clock::now(), event_});
}

template <class T, class Ask>
T SharedAnswers::answer(const platform::WindowQuestion& question, Ask ask) {
  // `T` must be the type the live source gives for this kind in a batch too, since both fill
  // `kept_`; `std::get` throws on another.
  if (const auto* kept = shared(question)) return std::get<T>(*kept);
  T value = ask();
  // An empty optional is kept like any other answer, so a failed read is not retried within the
  // event.
  keep(question, value);
  return value;
}

bool SharedAnswers::is_window(platform::Hwnd hwnd) {
  return answer<bool>({Kind::IsWindow, hwnd}, [&] { return live_->is_window(hwnd); });
}

std::uint32_t SharedAnswers::window_process_id(platform::Hwnd hwnd) {
  if (auto found = pids_.find(hwnd); found != pids_.end()) return found->second;
  const std::uint32_t pid = live_->window_process_id(hwnd);
  // 0 may be a window not yet described or one that is gone: asked again next time.
  if (pid != 0) {
    if (pids_.size() >= kKeptAtMost) pids_.clear();
    pids_[hwnd] = pid;
  }
  return pid;
}

std::optional<std::string> SharedAnswers::class_name(platform::Hwnd hwnd) {
  return answer<std::optional<std::string>>({Kind::ClassName, hwnd}, [&] { return live_->class_name(hwnd); });
}

std::optional<std::string> SharedAnswers::window_text(platform::Hwnd hwnd) {
  return answer<std::optional<std::string>>({Kind::WindowText, hwnd}, [&] { return live_->window_text(hwnd); });
}

platform::Hwnd SharedAnswers::foreground_window() {
  // A followed value of 0 is an answer too and is returned without asking.
  if (followed_) return *followed_;
  return answer<platform::Hwnd>({Kind::Foreground}, [&] { return live_->foreground_window(); });
}

std::optional<platform::Rect> SharedAnswers::window_rect(platform::Hwnd hwnd) {
  return answer<std::optional<platform::Rect>>({Kind::WindowRect, hwnd}, [&] { return live_->window_rect(hwnd); });
}

std::optional<platform::Rect> SharedAnswers::client_rect_on_screen(platform::Hwnd hwnd) {
  return answer<std::optional<platform::Rect>>({Kind::ClientRect, hwnd},
                                               [&] { return live_->client_rect_on_screen(hwnd); });
}

platform::WindowAnswers SharedAnswers::answer_together(std::span<const platform::WindowQuestion> questions) {
  platform::WindowAnswers out;
  std::vector<platform::WindowQuestion> ask;
  for (const auto& question : questions) {
    // Process ids are looked up in `pids_` because they never enter `kept_`.
    if (question.kind == Kind::ProcessId) {
      if (auto found = pids_.find(question.hwnd); found != pids_.end()) {
        out.emplace(question, found->second);
        continue;
      }
    } else if (const auto* kept = shared(question)) {
      out.emplace(question, *kept);
      continue;
    }
    ask.push_back(question);
  }
  if (ask.empty()) return out;
  for (auto& [question, answer] : live_->answer_together(ask)) {
    if (question.kind == Kind::ProcessId) {
      const std::uint32_t pid = std::get<std::uint32_t>(answer);
      if (pid != 0) {
        if (pids_.size() >= kKeptAtMost) pids_.clear();
        pids_[question.hwnd] = pid;
      }
    } else if (question.kind != Kind::WindowFromPoint && question.kind != Kind::RootOwner &&
               question.kind != Kind::Foreground) {
      // `keep` receives a copy here, as the answer itself is moved into `out` below.
      keep(question, answer);
    }
    out.insert_or_assign(question, std::move(answer));
  }
  return out;
}

platform::Hwnd SharedAnswers::window_from_point(platform::Point screen) {
  // An old known hit needs no clearing: the next `set_backlog` raises `event_` and it stops
  // matching.
  if (known_hit_ && known_hit_->event == event_ && known_hit_->point.x == screen.x && known_hit_->point.y == screen.y) {
    last_hit_ = Kept{known_hit_->window, Clock::now(), event_};
    if (known_hit_->window != 0) keep({Kind::IsWindow, known_hit_->window}, true);
    return known_hit_->window;
  }
  // Behind the user, the window of a recent event stands for this one wherever it happened: the
  // points of one backlog are moments apart.
  if (backlog_ && last_hit_ && Clock::now() - last_hit_->at <= kSharedFor) {
    return std::get<platform::Hwnd>(last_hit_->answer);
  }
  const platform::Hwnd hit = live_->window_from_point(screen);
  // A hit of 0 is remembered as well, so "no window" can also stand for later points in a backlog.
  last_hit_ = Kept{hit, Clock::now(), event_};
  // The window was just found on the screen: asking whether it exists would cost a round trip to
  // learn what the answer already says.
  if (hit != 0) keep({Kind::IsWindow, hit}, true);
  return hit;
}

platform::Hwnd SharedAnswers::root_owner(platform::Hwnd hwnd) {
  // Owners outlive events; an entry goes only when the full map is cleared.
  if (auto found = owners_.find(hwnd); found != owners_.end()) return found->second;
  const platform::Hwnd owner = live_->root_owner(hwnd);
  // 0 is a window that is gone (or none): asked again next time.
  if (owner != 0) {
    if (owners_.size() >= kKeptAtMost) owners_.clear();
    owners_[hwnd] = owner;
  }
  return owner;
}

}  // namespace velto::recording
