// Recording on the real X server, through the real hooks, into helper windows that report what
// they receive. Xvfb's only devices are XTEST, whose input counts as synthetic: the "hand" hooks
// below report the same real events with the synthesised mark taken off, as a user's input.
#include <gtest/gtest.h>

#include <future>

#include "framework/app.h"
#include "support/front_window.h"
#include "platform/hooks.h"
#include "platform/input.h"
#include "platform/virtual_keys.h"
#include "recording/diagnosis.h"
#include "recording/recording_commands.h"
#include "click_controller/click_fixtures.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace velto::recording {
namespace {

using namespace std::chrono_literals;
using velto::testing::eventually;
using velto::testing::XTestWindow;

// Wraps the platform's default hooks. Each input callback takes its event by value, so clearing
// the flag changes only the copy handed to the recorder; the helper window receives the input as
// it was sent.
class HandHooks final : public platform::Hooks {
 public:
  std::expected<std::unique_ptr<platform::HookThread>, std::string> start_hooks(platform::HookCallbacks c) override {
    // The rest (the foreground and the target's destruction) goes through as the recorder asked.
    platform::HookCallbacks hand = c;
    // The whole set was copied into hand first because the moves here and below empty these
    // members of c; copying afterwards would lose them. Mouse, keyboard and raw motion arrive
    // through separate callbacks, so each needs its own wrapper, and the keyboard has its own flag
    // constant.
    hand.mouse = [mouse = std::move(c.mouse)](platform::MouseHookEvent e) {
      e.flags &= ~platform::kLlmhfInjected;
      mouse(e);
    };
    hand.keyboard = [keyboard = std::move(c.keyboard)](platform::KeyboardHookEvent e) {
      e.flags &= ~platform::kLlkhfInjected;
      keyboard(e);
    };
    hand.raw_mouse = [raw = std::move(c.raw_mouse)](platform::RawMouseEvent e) {
      e.flags &= ~platform::kLlmhfInjected;
      raw(e);
    };
    return real_->start_hooks(std::move(hand));
  }
  std::expected<std::unique_ptr<platform::MouseFilterThread>, std::string> start_mouse_filter(
      platform::MouseFilterCallbacks c) override {
    return real_->start_mouse_filter(std::move(c));
  }

 private:
  std::shared_ptr<platform::Hooks> real_ = platform::default_hooks();
};

// Carries no motion, so the button acts wherever the pointer already is; a test has to place the
// pointer first.
platform::InputRecord button(std::uint32_t flags) { return platform::MouseInput{0, 0, 0, flags, 0, 0}; }
// With no flag set the record is a press; only a release has a flag of its own.
platform::InputRecord key(std::uint16_t vk, bool up) {
  return platform::KeyboardInput{vk, 0, up ? platform::kKeyEventKeyUp : 0u, 0, 0};
}

// Members are built in declaration order: the recorder's initialiser reads windows and input, and
// the controller's reads dir, so those must stay above them.
class RecordingX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(helper.ready());
    ASSERT_TRUE(velto::testing::bring_to_front(*windows, helper.window()));
    auto client_rect = windows->client_rect_on_screen(helper.window());
    ASSERT_TRUE(client_rect);
    client = *client_rect;
    // Parks the pointer at a known spot before any recording starts. The first recorded move then
    // has a predictable delta, and this motion adds nothing to the event counts.
    ASSERT_TRUE(input->set_cursor_pos({client.left + 5, client.top + 5}));
  }
  // Runs while the members still exist, so a test that bails out on a failed assertion doesn't
  // leave its recording going. The result is dropped because most tests have stopped already or
  // never started.
  void TearDown() override { (void)stop_recording(app, *recorder); }

  // Reads the size under the recorder's lock, since events are added while the test waits. Outside
  // a recording it gives 0, so a wait for a positive count then fails by timing out.
  std::size_t recorded() {
    auto lock = recorder->lock();
    auto* r = std::get_if<RecorderRecording>(&recorder->state());
    return r ? r->session->session.events.size() : 0;
  }
  // Sends one input and waits until the recording holds `count` events; each step lands before the
  // next, so the pointer position the hooks read is the step's own.
  bool step(platform::InputRecord record, std::size_t count) {
    std::vector<platform::InputRecord> records{record};
    // The count is the total since the recording began, not the number this step adds. Reaching
    // more than the count also passes, so the tests check the exact events after stopping.
    return input->send_input(records) == 1 && eventually([&] { return recorded() >= count; });
  }
  bool move_to(platform::Point p, std::size_t count) {
    return input->set_cursor_pos(p) && eventually([&] { return recorded() >= count; });
  }

  velto::testing::TempDir dir;
  framework::App app{framework::AppOptions{"com.velto.test", {}}};
  std::shared_ptr<platform::Windows> windows = platform::default_windows();
  std::shared_ptr<platform::Input> input = platform::default_input();
  std::shared_ptr<RecorderManager> recorder = std::make_shared<RecorderManager>(
      windows_hook::HookServices{std::make_shared<HandHooks>(), windows, platform::default_system(), input});
  std::shared_ptr<click_controller::ClickController> controller = click_controller::testing::headless_controller(
      dir.path(), click_controller::testing::screen_point_settings(1, 2, 60000),
      std::make_shared<click_controller::testing::RecordingAdapter>());
  XTestWindow helper{{.klass = "VeltoRecorded", .title = "Recorded window", .x = 300, .y = 300, .width = 300,
                      .height = 200}};
  platform::Rect client;
};

TEST_F(RecordingX11Test, RecordsClicksADragAndTypingWithTheWindowsFacts) {
  using namespace platform;
  auto session = start_recording(app, *controller, recorder, std::nullopt, [] { return false; });
  ASSERT_TRUE(session) << session.error();
  // Both points are offsets from the client corner and lie inside the 300 by 200 window, so the
  // window coordinates expected below are simply 40, 30 and 120, 90.
  const Point press{client.left + 40, client.top + 30};
  const Point drag_end{client.left + 120, client.top + 90};
  ASSERT_TRUE(move_to(press, 1));
  ASSERT_TRUE(step(button(kMouseEventLeftDown), 2));
  ASSERT_TRUE(step(button(kMouseEventLeftUp), 3));
  ASSERT_TRUE(step(button(kMouseEventLeftDown), 4));
  ASSERT_TRUE(move_to(drag_end, 5));
  ASSERT_TRUE(step(button(kMouseEventLeftUp), 6));
  ASSERT_TRUE(step(key('A', false), 7));
  ASSERT_TRUE(step(key('A', true), 8));
  ASSERT_TRUE(step(key(vk::kReturn, false), 9));
  ASSERT_TRUE(step(key(vk::kReturn, true), 10));
  ASSERT_TRUE(helper.wait_for_event("key_release")) << "the window got the input too: nothing is taken away";

  auto result = stop_recording(app, *recorder);
  ASSERT_TRUE(result) << result.error();
  std::vector<std::string> types;
  for (const auto& e : result->events) types.push_back(e.event_type);
  // A release is recorded as mouse.click, both for the plain click and at the end of the drag; key
  // presses and releases keep separate entries.
  ASSERT_EQ(types, (std::vector<std::string>{"mouse.move", "mouse.down", "mouse.click", "mouse.down", "mouse.move",
                                             "mouse.click", "key.down", "key.up", "key.down", "key.up"}));
  EXPECT_EQ(result->events_count, 10u);
  // Two keys, each pressed and released, make 4.
  EXPECT_EQ(result->hook_keyboard_events, 4u);
  EXPECT_EQ(result->status, "completed");

  const RecordedEvent& down = result->events[1];
  EXPECT_EQ(down.button, "left");
  // The first pair is relative to the client corner, the second is the same point on the screen.
  EXPECT_EQ(down.coords, (RecordedCoords{40, 30, static_cast<double>(press.x), static_cast<double>(press.y)}));
  EXPECT_EQ(down.data["coord_space"], "client");
  EXPECT_EQ(down.data["window_hwnd"], helper.window());
  EXPECT_EQ(down.data["window_pid"], helper.pid());
  EXPECT_EQ(down.data["window_class"], "VeltoRecorded");
  EXPECT_EQ(down.data["window_title"], "Recorded window");
  EXPECT_EQ(down.data["window_exe"], XTestWindow::executable());
  EXPECT_EQ(down.data["client_width"], 300);
  EXPECT_EQ(down.data["client_height"], 200);
  // The first move is the pointer's real motion in pixels, though the XTEST pointer reports positions.
  EXPECT_EQ(result->events[0].data["delta_x"], 35);
  // From the parked offset 5, 5 to 40, 30 is 35 across and 25 down.
  EXPECT_EQ(result->events[0].data["delta_y"], 25);
  EXPECT_EQ(result->events[4].coords->window_x, 120.0) << "the drag's move";
  EXPECT_EQ(result->events[5].coords->window_y, 90.0) << "the drag's release";
  // 0x41 is the virtual key code of A.
  EXPECT_EQ(result->events[6].code, "vk_41");
  EXPECT_EQ(result->events[8].key, "Enter");
  EXPECT_EQ(result->events[8].data["window_hwnd"], helper.window()) << "keys belong to the foreground window";
}

TEST_F(RecordingX11Test, WhenTheTargetClosesTheNextWindowTakesOver) {
  using namespace platform;
  // Starts at x 700, clear of the helper, which spans 300 to 600, so the parked pointer still hits
  // the helper.
  XTestWindow other{{.klass = "VeltoOther", .title = "Other", .x = 700, .y = 300, .width = 200, .height = 200}};
  ASSERT_TRUE(other.ready());
  ASSERT_TRUE(start_recording(app, *controller, recorder, std::nullopt, [] { return false; }));
  // No move comes first here, so the press is event 1.
  ASSERT_TRUE(step(button(kMouseEventLeftDown), 1));
  ASSERT_TRUE(step(button(kMouseEventLeftUp), 2));
  helper.close();
  // The close takes effect in another process, so the test waits for the window to vanish before
  // raising the other one.
  ASSERT_TRUE(eventually([&] { return !windows->is_window(helper.window()); }));
  ASSERT_TRUE(velto::testing::bring_to_front(*windows, other.window()));
  auto other_client = windows->client_rect_on_screen(other.window());
  ASSERT_TRUE(other_client);
  ASSERT_TRUE(move_to({other_client->left + 10, other_client->top + 10}, 3));
  ASSERT_TRUE(step(button(kMouseEventLeftDown), 4));
  ASSERT_TRUE(step(button(kMouseEventLeftUp), 5));
  auto result = stop_recording(app, *recorder);
  ASSERT_TRUE(result);
  // Two events in the first window and three in the second; the closing itself adds none.
  ASSERT_EQ(result->events.size(), 5u);
  EXPECT_EQ(result->events[0].data["window_class"], "VeltoRecorded");
  // Index 3 is the press in the second window, after press, release and move at 0 to 2.
  EXPECT_EQ(result->events[3].data["window_hwnd"], other.window());
  EXPECT_EQ(result->events[3].data["window_class"], "VeltoOther");
  EXPECT_EQ(result->events[3].coords->window_x, 10.0);
}

TEST_F(RecordingX11Test, ADiagnosisCountsTheKeysTypedDuringIt) {
  // The diagnosis blocks while it counts, so it runs on its own thread and this one types. If an
  // assertion leaves the loop early, the future's destructor still waits for that thread, which
  // uses the fixture's recorder.
  auto diagnosis = std::async(std::launch::async, [&] { return run_keyboard_hook_diagnosis(*recorder, 300); });
  // Keys go on until the diagnosis has answered; each send is a round trip to the server.
  while (diagnosis.wait_for(0s) != std::future_status::ready) {
    std::vector<platform::InputRecord> keys{key('Q', false), key('Q', true)};
    ASSERT_EQ(input->send_input(keys), 2u);
    // The wait only paces the loop. Its result is ignored, and the 100 ms limit lets the loop
    // notice a finished diagnosis even when no release arrives.
    helper.wait_for_event("key_release", 100ms);
  }
  auto answer = diagnosis.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->duration_ms, 300u);
  // One press and release is the least to expect; the total depends on how many rounds fit into
  // the 300 ms.
  EXPECT_GE(answer->keyboard_events, 2u);
  EXPECT_TRUE(answer->keyboard_hook_seen);
  EXPECT_FALSE(answer->stopped_early);
  EXPECT_FALSE(answer->error_code);
  EXPECT_FALSE(recorder->is_busy()) << "the hooks are free again";
}

}  // namespace
}  // namespace velto::recording
