// Window questions answered together against real windows: every answer read in one batch is the
// one the single call gives (with openbox and on a bare server, for ordinary and odd windows), a
// snapshot keeps its answers for its life, and a snapshot made after a window moved, was resized,
// unmapped, destroyed or lost the focus sees that change although it foresaw the same questions.
#include "platform/window_snapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/bare_x_server.h"
#include "support/eventually.h"
#include "support/x_test_window.h"
#include "support/front_window.h"

// Xlib last: its macros break gtest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velto::platform {
namespace {

using Kind = WindowQuestion::Kind;
using testing::BareXServer;
using testing::bring_to_front;
using testing::eventually;
using testing::XTestWindow;

// Every question the batch is meant to answer, about one window.
std::vector<WindowQuestion> questions_about(Hwnd window) {
  return {{Kind::IsWindow, window},
          {Kind::ProcessId, window},
          {Kind::ClassName, window},
          {Kind::WindowText, window},
          {Kind::WindowRect, window},
          {Kind::ClientRect, window},
          {Kind::ClientToScreen, window, {0, 0}},
          {Kind::ClientToScreen, window, {40, 30}},
          {Kind::ClientToScreen, window, {-5, -20}},
          {Kind::ClientToScreen, window, {70000, 3}}};  // beyond the 16 bits of the request
}

std::string shown(const WindowQuestion& q) {
  return "question kind " + std::to_string(static_cast<int>(q.kind)) + " hwnd " + std::to_string(q.hwnd) +
         " point " + std::to_string(q.point.x) + "," + std::to_string(q.point.y);
}

// A window of the test's own connection with properties no well-behaved client sets, created
// without a window manager's involvement (override-redirect).
class OddWindow {
 public:
  explicit OddWindow(const std::string& display_name) : display_(XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str())) {
    if (display_ == nullptr) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 20, 30, 50, 40, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect, &attributes);
  }
  ~OddWindow() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  void set(const char* property, Atom type, int format, const void* data, int count) {
    XChangeProperty(display_, window_, XInternAtom(display_, property, False), type, format, PropModeReplace,
                    static_cast<const unsigned char*>(data), count);
  }
  void sync() { XSync(display_, False); }
  Display* display() const { return display_; }
  Hwnd window() const { return window_; }

 private:
  Display* display_;
  Window window_ = 0;
};

// Asks every question together and alone; each answer given together must be the single call's.
// The window manager may still be reacting to the windows a test made or closed (the focus, its
// list of clients), so rounds repeat until one finds both ways agreeing: a batch that answers
// wrongly never agrees. Returns the questions the batch left to the single calls.
std::vector<WindowQuestion> compare_with_single_calls(Windows& windows, const std::vector<WindowQuestion>& questions) {
  std::vector<WindowQuestion> left;
  std::string differences;
  const bool agreed = eventually([&] {
    left.clear();
    differences.clear();
    const auto together = windows.answer_together(questions);
    for (const auto& question : questions) {
      auto found = together.find(question);
      if (found == together.end()) {
        left.push_back(question);
      } else if (found->second != ask_one(windows, question)) {
        differences += shown(question) + "\n";
      }
    }
    return differences.empty();
  });
  EXPECT_TRUE(agreed) << "answered otherwise together:\n" << differences;
  return left;
}

TEST(WindowSnapshotTest, AnswersReadTogetherAreThoseOfTheSingleCalls) {
  XTestWindow helper({.klass = "VeltoBatch", .title = "Tëst wïndow ✓ ж", .x = 500, .y = 300});
  XTestWindow no_pid({.klass = "VeltoNoPid", .x = 900, .y = 300, .set_pid = false});
  XTestWindow gone({.klass = "VeltoGone", .x = 100, .y = 600});
  ASSERT_TRUE(helper.ready() && no_pid.ready() && gone.ready());
  const Hwnd closed = gone.window();
  gone.close();
  auto windows = default_windows();
  ASSERT_TRUE(eventually([&] { return !windows->is_window(closed); }));

  OddWindow odd("");
  ASSERT_NE(odd.display(), nullptr);
  const char latin1_title[] = "T\xebst";  // Latin-1 in WM_NAME, no _NET_WM_NAME
  odd.set("WM_NAME", XA_STRING, 8, latin1_title, 5);
  odd.set("WM_CLASS", XA_STRING, 8, "name-without-class", 18);  // no NUL: an empty class
  odd.set("_NET_FRAME_EXTENTS", XA_CARDINAL, 32, std::vector<long>{1, 2, 3}.data(), 3);  // not four
  odd.sync();

  std::vector<WindowQuestion> questions = {{Kind::EnumWindows}, {Kind::Foreground}};
  for (Hwnd window : {helper.window(), no_pid.window(), closed, odd.window(), Hwnd{0}, windows->desktop_window()}) {
    auto about = questions_about(window);
    questions.insert(questions.end(), about.begin(), about.end());
  }
  const auto left = compare_with_single_calls(*windows, questions);
  // Only the process of windows without _NET_WM_PID (the root has none either) needs the
  // X-Resource query, which the batch leaves to the single call.
  EXPECT_EQ(left, (std::vector<WindowQuestion>{{Kind::ProcessId, no_pid.window()},
                                               {Kind::ProcessId, odd.window()},
                                               {Kind::ProcessId, windows->desktop_window()}}));
}

TEST(WindowSnapshotTest, WithoutAWindowManagerTheFocusAndTheTreeAreLeftToTheSingleCalls) {
  BareXServer server;
  ASSERT_FALSE(server.display().empty());
  XTestWindow helper({.display = server.display(), .klass = "VeltoBare", .x = 200, .y = 100});
  ASSERT_TRUE(helper.ready());
  auto windows = windows_on_display(server.display());
  ASSERT_TRUE(bring_to_front(*windows, helper.window()));
  OddWindow odd(server.display());
  ASSERT_NE(odd.display(), nullptr);
  odd.set("WM_NAME", XA_STRING, 32, std::vector<long>{65, 66}.data(), 2);  // a title in 32-bit items
  odd.sync();

  std::vector<WindowQuestion> questions = {{Kind::EnumWindows}, {Kind::Foreground}};
  for (Hwnd window : {helper.window(), odd.window()}) {
    auto about = questions_about(window);
    questions.insert(questions.end(), about.begin(), about.end());
  }
  const auto left = compare_with_single_calls(*windows, questions);
  EXPECT_EQ(left, (std::vector<WindowQuestion>{{Kind::EnumWindows},
                                               {Kind::Foreground},
                                               {Kind::ProcessId, odd.window()},
                                               {Kind::WindowText, odd.window()}}));
}

TEST(WindowSnapshotTest, ASnapshotAnswersEachQuestionOnceAndRemembersWhatWasAsked) {
  XTestWindow helper({.klass = "VeltoOnce", .x = 400, .y = 200});
  ASSERT_TRUE(helper.ready());
  auto windows = default_windows();
  const Hwnd window = helper.window();
  WindowSnapshot snapshot(*windows, {});
  const auto before = snapshot.client_to_screen(window, {1, 2});
  ASSERT_TRUE(before);
  EXPECT_TRUE(snapshot.is_window(window));

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XMoveWindow(display, static_cast<Window>(window), 700, 500);
  XSync(display, False);
  ASSERT_TRUE(eventually([&] { return windows->client_to_screen(window, {1, 2}) != before; }));
  EXPECT_EQ(snapshot.client_to_screen(window, {1, 2}), before) << "a snapshot keeps the answer it gave";
  EXPECT_TRUE(snapshot.is_window(window));
  EXPECT_EQ(snapshot.asked(), (std::vector<WindowQuestion>{{Kind::ClientToScreen, window, {1, 2}}, {Kind::IsWindow, window}}));

  // A change made through the snapshot drops what it kept.
  XMoveWindow(display, static_cast<Window>(window), 400, 200);
  XSync(display, False);
  XCloseDisplay(display);
  ASSERT_TRUE(eventually([&] { return windows->client_to_screen(window, {1, 2}) == before; }));
  ASSERT_TRUE(snapshot.set_foreground_window(window));
  EXPECT_EQ(snapshot.client_to_screen(window, {1, 2}), before);
}

// What the click loop asks about its window each pass, in its order.
std::vector<WindowQuestion> pass_questions(Hwnd window) {
  return {{Kind::IsWindow, window},
          {Kind::ProcessId, window},
          {Kind::Foreground},
          {Kind::ClientToScreen, window, {0, 0}},
          {Kind::WindowRect, window},
          {Kind::ClientToScreen, window, {40, 30}}};
}

// Answers of a snapshot to the pass's questions.
std::vector<WindowAnswer> answers_of(WindowSnapshot& snapshot, Hwnd window) {
  std::vector<WindowAnswer> answers;
  for (const auto& question : pass_questions(window)) answers.push_back(ask_one(snapshot, question));
  return answers;
}

TEST(WindowSnapshotTest, TheNextSnapshotSeesAWindowThatChangedSinceTheLast) {
  struct Change {
    const char* what;
    std::function<void(Display*, Window, Windows&, XTestWindow& target, XTestWindow& other)> make;
    // Whether `windows` show the change, given the answers before it.
    std::function<bool(Windows&, Hwnd window, Hwnd other, const std::vector<WindowAnswer>& before)> shows;
  };
  const auto origin_of = [](const std::vector<WindowAnswer>& a) { return std::get<std::optional<Point>>(a[3]); };
  const auto rect_of = [](const std::vector<WindowAnswer>& a) { return std::get<std::optional<Rect>>(a[4]); };
  const Change changes[] = {
      {"moved", [](Display* d, Window w, Windows&, XTestWindow&, XTestWindow&) { XMoveWindow(d, w, 650, 420); },
       [&](Windows& ws, Hwnd w, Hwnd, const auto& before) {
         const auto origin = ws.client_to_screen(w, {0, 0});
         return origin && origin != origin_of(before);
       }},
      {"resized", [](Display* d, Window w, Windows&, XTestWindow&, XTestWindow&) { XResizeWindow(d, w, 90, 70); },
       [&](Windows& ws, Hwnd w, Hwnd, const auto& before) {
         const auto rect = ws.window_rect(w);
         return rect && rect->width() != rect_of(before)->width();
       }},
      {"unmapped", [](Display* d, Window w, Windows&, XTestWindow&, XTestWindow&) { XUnmapWindow(d, w); },
       [](Windows& ws, Hwnd w, Hwnd, const auto&) { return ws.is_window(w) && ws.foreground_window() != w; }},
      {"destroyed", [](Display*, Window, Windows&, XTestWindow& target, XTestWindow&) { target.close(); },
       [](Windows& ws, Hwnd w, Hwnd, const auto&) { return !ws.is_window(w) && !ws.client_to_screen(w, {0, 0}); }},
      {"lost the focus",
       [](Display*, Window, Windows& ws, XTestWindow&, XTestWindow& other) { ws.set_foreground_window(other.window()); },
       [](Windows& ws, Hwnd, Hwnd other, const auto&) { return ws.foreground_window() == other; }},
  };
  auto windows = default_windows();
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    XTestWindow target({.klass = "VeltoTarget", .x = 300, .y = 200, .width = 200, .height = 150});
    XTestWindow other({.klass = "VeltoOther", .x = 1000, .y = 600});
    ASSERT_TRUE(target.ready() && other.ready());
    const Hwnd window = target.window();

    // Two passes before the change, the second foreseeing the questions of the first, that see the
    // window in front and agree (the window manager may move the focus once more after the windows
    // of the previous case went away).
    std::vector<WindowQuestion> foreseen;
    std::vector<WindowAnswer> first;
    ASSERT_TRUE(eventually([&] {
      if (windows->foreground_window() != window && !bring_to_front(*windows, window)) return false;
      WindowSnapshot learning(*windows, {});
      first = answers_of(learning, window);
      WindowSnapshot before(*windows, learning.asked());
      const bool agree = answers_of(before, window) == first;
      foreseen = before.asked();
      // Openbox may hand the focus to the window mapped last a moment after it appears; the change
      // must not be seen before it is made.
      return agree && std::get<Hwnd>(first[2]) == window && !change.shows(*windows, window, other.window(), first);
    }));

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    change.make(display, static_cast<Window>(window), *windows, target, other);
    XSync(display, False);
    XCloseDisplay(display);
    // The window manager carries some changes out at its own pace: wait until a single call sees it.
    ASSERT_TRUE(eventually([&] { return change.shows(*windows, window, other.window(), first); }));

    WindowSnapshot after(*windows, foreseen);
    EXPECT_TRUE(change.shows(after, window, other.window(), first));
    EXPECT_NE(answers_of(after, window), first);
    // The change is seen in the batch itself, not through a question it left to a single call.
    const auto together = windows->answer_together(foreseen);
    for (const auto& question : pass_questions(window)) EXPECT_TRUE(together.contains(question)) << shown(question);
  }
}

}  // namespace
}  // namespace velto::platform
