// The window answers of a thread that may fall behind the user (the hook thread, the recording
// consumer). Each question goes to the window system as asked, except while the thread is behind
// (more input waits after the event in hand): an answer at most 50 ms old then stands for a new one,
// so a backlog costs a few round trips instead of several per event and is caught up. A question
// asked twice for one event is asked once, and a window found under the point exists for the rest
// of that event. A window's process and its owner (set before it is mapped) never change, so each
// is asked once. The foreground window can be followed from outside (the hooks report its changes),
// which makes asking for it free. Questions handed over together go to the window system in one
// exchange where it can, and stand for the single questions of the same event.
// One thread uses an instance; it is not locked.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/window_question.h"
#include "platform/windows.h"

namespace velto::recording {

class SharedAnswers final : public platform::Windows {
 public:
  static constexpr std::chrono::milliseconds kSharedFor{50};

  explicit SharedAnswers(std::shared_ptr<platform::Windows> live) : live_(std::move(live)) {}

  // Starts the questions of the next event, telling whether the thread is behind now.
  void set_backlog(bool backlog) {
    backlog_ = backlog;
    ++event_;
  }
  // The foreground window as last reported; nullopt: not followed (asked when needed).
  void follow_foreground(std::optional<platform::Hwnd> foreground) { followed_ = foreground; }
  // The window at `point` for the current event, as the hooks read it with the pointer: it answers
  // window_from_point(`point`) until the next event starts.
  void know_window_at(platform::Point point, platform::Hwnd window) {
    known_hit_ = KnownHit{point, window, event_};
  }

  std::vector<platform::Hwnd> enum_windows() override { return live_->enum_windows(); }
  bool is_window(platform::Hwnd hwnd) override;
  std::uint32_t window_process_id(platform::Hwnd hwnd) override;
  std::optional<std::string> class_name(platform::Hwnd hwnd) override;
  std::optional<std::string> window_text(platform::Hwnd hwnd) override;
  bool is_visible(platform::Hwnd hwnd) override { return live_->is_visible(hwnd); }
  bool is_iconic(platform::Hwnd hwnd) override { return live_->is_iconic(hwnd); }
  platform::Hwnd foreground_window() override;
  bool set_foreground_window(platform::Hwnd hwnd) override { return live_->set_foreground_window(hwnd); }
  bool restore_window(platform::Hwnd hwnd) override { return live_->restore_window(hwnd); }
  std::optional<platform::Rect> window_rect(platform::Hwnd hwnd) override;
  std::optional<platform::Rect> client_rect_on_screen(platform::Hwnd hwnd) override;
  std::optional<platform::Point> client_to_screen(platform::Hwnd hwnd, platform::Point client) override {
    return live_->client_to_screen(hwnd, client);
  }
  platform::Hwnd window_from_point(platform::Point screen) override;
  platform::Hwnd root_owner(platform::Hwnd hwnd) override;
  platform::Hwnd desktop_window() override { return live_->desktop_window(); }
  // What may be shared is answered from here; the rest goes to the window system in one piece, and
  // its answers stand for the single questions of this event.
  platform::WindowAnswers answer_together(std::span<const platform::WindowQuestion> questions) override;

 private:
  using Kind = platform::WindowQuestion::Kind;
  struct Kept {
    platform::WindowAnswer answer;
    std::chrono::steady_clock::time_point at;
    std::uint64_t event = 0;  // the event whose question it answered
  };
  // The kept answer to `question` when one may stand for a new one, else nullptr.
  const platform::WindowAnswer* shared(const platform::WindowQuestion& question);
  void keep(const platform::WindowQuestion& question, platform::WindowAnswer answer);
  template <class T, class Ask>
  T answer(const platform::WindowQuestion& question, Ask ask);

  std::shared_ptr<platform::Windows> live_;
  bool backlog_ = false;
  std::uint64_t event_ = 0;  // counts set_backlog calls
  std::optional<platform::Hwnd> followed_;
  std::map<platform::WindowQuestion, Kept> kept_;
  std::map<platform::Hwnd, std::uint32_t> pids_;
  std::map<platform::Hwnd, platform::Hwnd> owners_;
  std::optional<Kept> last_hit_;  // the last window_from_point answer, wherever it was asked
  struct KnownHit {
    platform::Point point;
    platform::Hwnd window = 0;
    std::uint64_t event = 0;
  };
  std::optional<KnownHit> known_hit_;
};

}  // namespace velto::recording
