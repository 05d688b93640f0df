// Many questions about windows answered at one moment. Asking the X server one question after the
// other costs a round trip each; the questions the click loop asks before each click (is the window
// there, whose is it, which is in front, where is it) can go out together and cost one. The
// implementations of Windows::answer_together do the asking (x11/window_batch.cc on X11);
// WindowSnapshot is the Windows that one pass of the click loop looks through.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/window_question.h"
#include "platform/windows.h"

namespace velto::platform {

// The answer that the single call on `windows` gives to `question` now.
WindowAnswer ask_one(Windows& windows, const WindowQuestion& question);

// A Windows that answers every question once: from the answers read together when it was made, or,
// for a question that was not foreseen, by asking the live windows then; either way the answer is
// kept, so that asking again within its life gives the same. Make one for each moment that must see
// the windows as they are (a pass of the click loop), and let it go with that moment: it never
// learns of later changes. The two requests that change windows go to the live windows and drop
// what was kept.
class WindowSnapshot final : public Windows {
 public:
  // Reads the answers to `foreseen` together (Windows::answer_together). A question the batch left
  // out, or one not foreseen, goes alone to the live windows when it is first asked.
  WindowSnapshot(Windows& live, std::span<const WindowQuestion> foreseen);

  // Every question asked of this snapshot, in the order first asked: what the next moment of the
  // same work will ask again, and so what it can foresee.
  const std::vector<WindowQuestion>& asked() const { return asked_; }

  std::vector<Hwnd> enum_windows() override;
  bool is_window(Hwnd hwnd) override;
  std::uint32_t window_process_id(Hwnd hwnd) override;
  std::optional<std::string> class_name(Hwnd hwnd) override;
  std::optional<std::string> window_text(Hwnd hwnd) override;
  bool is_visible(Hwnd hwnd) override;
  bool is_iconic(Hwnd hwnd) override;
  Hwnd foreground_window() override;
  bool set_foreground_window(Hwnd hwnd) override;
  bool restore_window(Hwnd hwnd) override;
  std::optional<Rect> window_rect(Hwnd hwnd) override;
  std::optional<Rect> client_rect_on_screen(Hwnd hwnd) override;
  std::optional<Point> client_to_screen(Hwnd hwnd, Point client) override;
  Hwnd window_from_point(Point screen) override;
  Hwnd root_owner(Hwnd hwnd) override;
  Hwnd desktop_window() override;

 private:
  template <typename T>
  T answer(WindowQuestion question);

  Windows& live_;
  WindowAnswers answers_;
  std::vector<WindowQuestion> asked_;
};

}  // namespace velto::platform
