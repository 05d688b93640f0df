// The window answers a recording's threads share: what one event asks twice goes to the window
// system once, a window just found under the point is not asked about again for that event, a
// window's owner is asked once, and the next event that is not behind asks afresh.
#include "recording/shared_answers.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "recording_fixtures.h"

namespace velto::recording {
namespace {

using testing::FakeDesktop;
using testing::FakeWindow;

// The scripted desktop, counting the questions that reach it.
class CountingDesktop final : public platform::Windows {
 public:
  // The desktop stays shared with the test, so a script can change a window underneath while the
  // counts here keep running.
  explicit CountingDesktop(std::shared_ptr<FakeDesktop> desktop) : desktop_(std::move(desktop)) {}
  // Counts sit under a short label per question. A label enters the map only when its question is
  // first asked, so a label absent from an expected map means zero questions of that kind. Calls
  // such as is_visible and enum_windows are passed on uncounted, and a case cannot prove anything
  // about them.
  std::map<std::string, int> asked;

  std::vector<platform::Hwnd> enum_windows() override { return desktop_->enum_windows(); }
  // The comma operator finishes the increment before the real question is asked and then yields
  // the desktop's answer. The map creates a missing label at zero, so the first question makes it
  // 1.
  bool is_window(platform::Hwnd h) override { return ++asked["is_window"], desktop_->is_window(h); }
  std::uint32_t window_process_id(platform::Hwnd h) override { return ++asked["pid"], desktop_->window_process_id(h); }
  std::optional<std::string> class_name(platform::Hwnd h) override { return ++asked["class"], desktop_->class_name(h); }
  std::optional<std::string> window_text(platform::Hwnd h) override { return ++asked["title"], desktop_->window_text(h); }
  bool is_visible(platform::Hwnd h) override { return desktop_->is_visible(h); }
  bool is_iconic(platform::Hwnd h) override { return desktop_->is_iconic(h); }
  platform::Hwnd foreground_window() override { return ++asked["foreground"], desktop_->foreground_window(); }
  bool set_foreground_window(platform::Hwnd h) override { return desktop_->set_foreground_window(h); }
  bool restore_window(platform::Hwnd h) override { return desktop_->restore_window(h); }
  std::optional<platform::Rect> window_rect(platform::Hwnd h) override { return ++asked["rect"], desktop_->window_rect(h); }
  std::optional<platform::Rect> client_rect_on_screen(platform::Hwnd h) override {
    return ++asked["client"], desktop_->client_rect_on_screen(h);
  }
  std::optional<platform::Point> client_to_screen(platform::Hwnd h, platform::Point p) override {
    return desktop_->client_to_screen(h, p);
  }
  platform::Hwnd window_from_point(platform::Point p) override { return ++asked["hit"], desktop_->window_from_point(p); }
  platform::Hwnd root_owner(platform::Hwnd h) override { return ++asked["owner"], desktop_->root_owner(h); }
  platform::Hwnd desktop_window() override { return desktop_->desktop_window(); }
  // One exchange for processes, classes and titles, as the X11 side answers them.
  platform::WindowAnswers answer_together(std::span<const platform::WindowQuestion> questions) override {
    // A batch counts once, whatever its length. The answers below come straight from the inner
    // desktop, so "pid", "class" and "title" stay untouched and a later single question shows up
    // separately.
    ++asked["together"];
    platform::WindowAnswers answers;
    for (const auto& q : questions) {
      using Kind = platform::WindowQuestion::Kind;
      // A kind without a branch here, such as WindowRect, gets no entry in the answers. The caller
      // has to treat the absent key as not answered and ask on its own.
      if (q.kind == Kind::ProcessId) answers.emplace(q, desktop_->window_process_id(q.hwnd));
      if (q.kind == Kind::ClassName) answers.emplace(q, desktop_->class_name(q.hwnd));
      if (q.kind == Kind::WindowText) answers.emplace(q, desktop_->window_text(q.hwnd));
    }
    return answers;
  }

 private:
  std::shared_ptr<FakeDesktop> desktop_;
};

// kGone is never added to the desktop, so it stands for a window that no longer exists.
constexpr std::uint64_t kDialog = 30, kEditor = 10, kGone = 77;

TEST(SharedAnswersTest, AsksTheWindowSystemOnlyWhatItCannotAlreadyKnow) {
  struct Case {
    const char* what;
    // Each script gets both layers: the answers under test, and the desktop beneath them for
    // changes made behind their back.
    std::function<void(SharedAnswers&, FakeDesktop&)> script;
    std::map<std::string, int> asked;
  };
  const Case cases[] = {
      {"one event asks a question twice: once",
       [](SharedAnswers& a, FakeDesktop&) {
         // This call marks the start of an event that is not behind, which is the point where
         // remembered answers are dropped. Every script makes it before its first question.
         a.set_backlog(false);
         EXPECT_EQ(a.window_text(kEditor), "Notes");
         EXPECT_EQ(a.window_text(kEditor), "Notes");
       },
       {{"title", 1}}},
      {"the next event, not behind, asks afresh and sees the change",
       [](SharedAnswers& a, FakeDesktop& d) {
         a.set_backlog(false);
         EXPECT_EQ(a.window_text(kEditor), "Notes");
         // The title changes under the same handle while the old one is still remembered. Only a
         // fresh question after the next set_backlog(false) can return the new text, hence the
         // count of 2.
         d.add(kEditor, FakeWindow{5, "Editor", "Notes (changed)", {0, 0, 200, 200}, {1, 20, 199, 199}, 0});
         a.set_backlog(false);
         EXPECT_EQ(a.window_text(kEditor), "Notes (changed)");
       },
       {{"title", 2}}},
      {"the window under the point exists for the rest of its event",
       [](SharedAnswers& a, FakeDesktop&) {
         a.set_backlog(false);
         // The point lies inside both windows, and the dialog is the one expected. Finding it also
         // settles that it exists, so the is_window that follows must not reach the desktop.
         EXPECT_EQ(a.window_from_point({50, 50}), kDialog);
         EXPECT_TRUE(a.is_window(kDialog));
         a.set_backlog(false);
         // This is the one is_window question that is counted: knowledge gained from the hit ends
         // with its event.
         EXPECT_TRUE(a.is_window(kDialog));
       },
       {{"hit", 1}, {"is_window", 1}}},
      {"questions handed over together stand for the single ones of their event; the next asks afresh",
       [](SharedAnswers& a, FakeDesktop&) {
         using Kind = platform::WindowQuestion::Kind;
         const platform::WindowQuestion together[] = {
             {Kind::ProcessId, kEditor}, {Kind::ClassName, kEditor}, {Kind::WindowText, kEditor}, {Kind::WindowRect, kEditor}};
         a.set_backlog(false);
         // Four questions go in and three answers come back, because the desktop side leaves the
         // rectangle out.
         EXPECT_EQ(a.answer_together(together).size(), 3u) << "the rectangle is left to its single question";
         EXPECT_EQ(a.window_process_id(kEditor), 5u);
         EXPECT_EQ(a.class_name(kEditor), "Editor");
         EXPECT_EQ(a.window_text(kEditor), "Notes");
         EXPECT_EQ(a.window_rect(kEditor), (platform::Rect{0, 0, 200, 200}));
         a.set_backlog(false);
         // The single "title" in the expected counts comes from here. The earlier window_text was
         // served from the batch, and this new event may not reuse it.
         EXPECT_EQ(a.window_text(kEditor), "Notes");
       },
       {{"together", 1}, {"rect", 1}, {"title", 1}}},
      {"a window's owner is asked once; a gone window's again",
       [](SharedAnswers& a, FakeDesktop&) {
         // Over three events the dialog's owner is asked once and the gone window's three times,
         // which makes 4. A zero answer is therefore not kept, while a real owner outlives its
         // event.
         for (int event = 0; event < 3; ++event) {
           a.set_backlog(false);
           EXPECT_EQ(a.root_owner(kDialog), kEditor);
           EXPECT_EQ(a.root_owner(kGone), 0u);
         }
       },
       {{"owner", 4}}},
      {"the window the hooks read at the event's point answers for that point and that event only",
       [](SharedAnswers& a, FakeDesktop&) {
         a.set_backlog(false);
         // The editor is also what the desktop would answer at this point, so the value alone
         // proves nothing. The counts do: one hit for {50, 50}, one for the next event, and no
         // "is_window" at all.
         a.know_window_at({150, 150}, kEditor);
         EXPECT_EQ(a.window_from_point({150, 150}), kEditor);
         EXPECT_TRUE(a.is_window(kEditor)) << "just read under the pointer";
         EXPECT_EQ(a.window_from_point({50, 50}), kDialog) << "another point is asked";
         a.set_backlog(false);
         EXPECT_EQ(a.window_from_point({150, 150}), kEditor) << "the next event asks";
       },
       {{"hit", 2}}},
  };
  for (const auto& c : cases) {
    auto desktop = std::make_shared<FakeDesktop>();
    desktop->add(kEditor, FakeWindow{5, "Editor", "Notes", {0, 0, 200, 200}, {1, 20, 199, 199}, 0});
    desktop->add(kDialog, FakeWindow{5, "Dialog", "Find", {20, 20, 120, 120}, {21, 40, 119, 119}, kEditor});
    // Each case gets its own desktop, counter and answers, so nothing remembered or counted leaks
    // into the next one.
    auto counting = std::make_shared<CountingDesktop>(desktop);
    SharedAnswers answers(counting);
    SCOPED_TRACE(c.what);
    c.script(answers, *desktop);
    // The whole map is compared, so an unexpected kind of question fails the case just as a wrong
    // count does.
    EXPECT_EQ(counting->asked, c.asked);
  }
}

}  // namespace
}  // namespace velto::recording
