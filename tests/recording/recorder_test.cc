// The recorder without a display: the refusals of start_recording in their order, and a recording
// driven through the real hook procedures by scripted hooks over a scripted desktop: the target
// follows the user's window, the application's own windows and the start/stop hotkey stay out,
// events carry their window facts, and stopping answers every event with the counters.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "click_controller/click_fixtures.h"
#include "framework/app.h"
#include "framework/fake_native_window.h"
#include "platform/hooks.h"
#include "platform/hotkeys.h"
#include "platform/virtual_keys.h"
#include "recording/consumer.h"
#include "recording/diagnosis.h"
#include "recording/recording_commands.h"
#include "recording_fixtures.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace velto::recording {
namespace {

// The recorder writes a key's code as its number in hex, so this one appears as "vk_77" when it is
// recorded at all. Pressed plainly it is the start/stop hotkey and is kept out.
constexpr std::uint16_t kF8 = 0x77;

using namespace std::chrono_literals;
using testing::FakeDesktop;
using testing::FakeWindow;
using velto::testing::eventually;

// Gives the App exactly one window of its own. Through it the recorder can tell the application's
// window from the user's: the fixture gives that window the handle kOwnWindow, and input landing
// on it must be filtered.
class OneWindowHost final : public framework::WindowHost {
 public:
  explicit OneWindowHost(std::shared_ptr<framework::testing::FakeNativeWindow> window) : window_(std::move(window)) {}
  std::shared_ptr<framework::Window> find(std::string_view label) override {
    // An unknown label answers null rather than some other window.
    return label == window_->label() ? window_ : nullptr;
  }
  std::vector<std::shared_ptr<framework::Window>> list() override { return {window_}; }

 private:
  std::shared_ptr<framework::testing::FakeNativeWindow> window_;
};

// Every trace record the App sent, as the pages receive it. The records live as long as the App's
// listener: a consumer job may still send one while the test's fixture is taken down.
class TraceRecords {
 public:
  // Captures the shared record store by value and not `this`, so a record sent after this object
  // is gone still has somewhere to go.
  explicit TraceRecords(framework::App& app) {
    app.listen("trace-event", [kept = kept_](const framework::Event& e) {
      // Records can be sent from the recorder's threads while the test reads them, so both sides
      // take the same mutex.
      std::lock_guard lock(kept->mutex);
      kept->records.push_back(nlohmann::json::parse(e.payload_json));
    });
  }
  // Returns copies made under the lock, in the order the records arrived, so a test can inspect
  // them while more come in. The records are const here, where looking up an absent key is not
  // allowed: each record must therefore carry "event".
  std::vector<nlohmann::json> named(const std::string& event) const {
    std::lock_guard lock(kept_->mutex);
    std::vector<nlohmann::json> out;
    for (const auto& r : kept_->records) {
      if (r["event"] == event) out.push_back(r);
    }
    return out;
  }

 private:
  // The mutex lives beside the records it guards, so whoever keeps the records alive keeps their
  // lock alive too.
  struct Kept {
    std::mutex mutex;
    std::vector<nlohmann::json> records;
  };
  // Made before the constructor's body runs, which is what lets the listener copy it there.
  std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

// Window handles on the scripted desktop. The three windows lie side by side without overlapping,
// at x from 0, 300 and 600, so a point decides on one window: x 51 is the editor, 400 the viewer,
// 650 the application's own.
constexpr std::uint64_t kEditor = 10, kViewer = 20, kOwnWindow = 99;

// Holds a real recorder over scripted surroundings. A test plays input into `hooks`, the
// recorder's consumer judges it against `desktop` and stamps it from `clock`, and the outcome is
// read from the stop's answer, from `traces` or from the process log. The consumer runs on its
// own, so a test that changes the desktop between two inputs first waits with handled().
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A window is given as process id, class, title, outer rectangle and client rectangle, both as
    // left, top, right, bottom. The client area starts one right and twenty down from the outer
    // corner, which makes window and screen coordinates differ visibly.
    desktop->add(kViewer, FakeWindow{200, "Viewer", "Pictures", {300, 0, 500, 200}, {301, 20, 499, 199}, 0});
    // The editor carries this process's id so that its executable can be looked up for real. It is
    // still recorded as a user's window, so the application's windows must be told apart by handle
    // and not by process.
    desktop->add(kEditor, FakeWindow{static_cast<std::uint32_t>(getpid()), "Editor", "Notes", {0, 0, 200, 200},
                                     {1, 20, 199, 199}, 0});
    desktop->add(kOwnWindow, FakeWindow{1, "Velto", "Velto New", {600, 0, 700, 100}, {600, 0, 700, 100}, 0});
    desktop->set_foreground(kEditor);
    // The same handle on both sides ties the App's window to the desktop's kOwnWindow.
    auto own = std::make_shared<framework::testing::FakeNativeWindow>("new");
    own->handle = kOwnWindow;
    app.set_window_host(std::make_shared<OneWindowHost>(own));
    recorder = std::make_shared<RecorderManager>(windows_hook::HookServices{hooks, desktop, clock, nullptr});
  }
  // Both answers are ignored: in many tests nothing is running any more and the stop is simply
  // refused. A test that failed halfway still has its recording and click loop stopped here.
  void TearDown() override {
    (void)stop_recording(app, *recorder);
    (void)controller->stop_click_loop(std::nullopt);
  }

  // The runtime check is a callback that reads `runtime_active` at the time of the call, so a test
  // sets the flag first and then starts.
  std::expected<RecordingSession, std::string> start(std::optional<StartRecordingOptions> options = std::nullopt) {
    return start_recording(app, *controller, recorder, options, [this] { return runtime_active; });
  }
  // Waits until the consumer has handled `count` input events.
  bool handled(std::uint64_t count) {
    // Filtered events count as well, since the session's counters include them; raw motion during
    // a drag does not. The lock is held for one look at a time, so the consumer can go on between
    // looks. Once the recording has ended the state holds no session and this cannot succeed, so
    // it has to be asked before the stop.
    return eventually([&] {
      auto lock = recorder->lock();
      auto* r = std::get_if<RecorderRecording>(&recorder->state());
      return r && r->session->hook_keyboard_events + r->session->hook_mouse_events >= count;
    });
  }

  velto::testing::TempDir dir;
  framework::App app{framework::AppOptions{"com.velto.test", {}}};
  // Declared after `app`, because its constructor registers the listener with it at once.
  TraceRecords traces{app};
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::shared_ptr<testing::ScriptedHooks> hooks = std::make_shared<testing::ScriptedHooks>();
  std::shared_ptr<testing::SetClock> clock = std::make_shared<testing::SetClock>();
  std::shared_ptr<click_controller::testing::RecordingAdapter> adapter =
      std::make_shared<click_controller::testing::RecordingAdapter>();
  // Its initialiser uses `dir` and `adapter`, so both have to stand above it.
  std::shared_ptr<click_controller::ClickController> controller = click_controller::testing::headless_controller(
      dir.path(), click_controller::testing::screen_point_settings(1, 2, 60000), adapter);
  std::shared_ptr<RecorderManager> recorder;
  bool runtime_active = false;
};

// Each row drops the reason that the row before was refused for. The first has a replay, a runtime
// task and the click loop at once and must name the replay; without the replay the runtime task is
// named, then the click loop, and with none of them the missing window.
TEST_F(RecorderTest, RefusesInTheOrderOfItsChecks) {
  struct Case {
    const char* what;
    bool replaying, runtime, clicking;
    std::optional<std::uint64_t> target;
    const char* error;
  } cases[] = {
      {"a replay runs, and everything else too", true, true, true, std::nullopt, "recording_active"},
      {"a runtime task and the click loop", false, true, true, std::nullopt, "runtime_running"},
      {"the click loop", false, false, true, std::nullopt, "tolvane_running"},
      {"a target that is no window", false, false, false, 12345, "recording_window_not_found"},
  };
  for (const auto& c : cases) {
    // The state is put in place by hand, with no replay thread behind it. The block releases the
    // lock before start() looks at the same state.
    if (c.replaying) {
      auto lock = recorder->lock();
      recorder->state() = RecorderReplaying{std::stop_source{}, 2000000};
    }
    runtime_active = c.runtime;
    if (c.clicking) {
      ASSERT_TRUE(controller->start_click_loop()) << c.what;
      ASSERT_EQ(controller->status(), click_controller::ClickStatus::Running) << c.what;
    }
    std::optional<StartRecordingOptions> options;
    // By position: no rectangle, no label, and a handle the desktop does not have.
    if (c.target) options = StartRecordingOptions{std::nullopt, std::nullopt, c.target};
    auto started = start(options);
    ASSERT_FALSE(started) << c.what;
    EXPECT_EQ(started.error(), c.error) << c.what;
    // The refusal has to come before any hook is installed, so the count stays at zero through the
    // whole table.
    EXPECT_EQ(hooks->starts, 0) << c.what << ": no hooks for a refused start";
    (void)controller->stop_click_loop(std::nullopt);
    // The hand-made replay has nothing that would end it. Left in place, it would turn each later
    // row into "recording_active".
    auto lock = recorder->lock();
    recorder->state() = RecorderIdle{};
  }
  runtime_active = false;
  // With nothing in the way the start is accepted, and the running recording then refuses the
  // second start with the same error as a replay.
  ASSERT_TRUE(start());
  auto second = start();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "recording_active");
}

TEST_F(RecorderTest, ADiagnosisAndARecordingExcludeEachOther) {
  // Claims the recorder as a diagnosis would, without installing hooks.
  ASSERT_TRUE(recorder->begin_diagnosis());
  EXPECT_TRUE(recorder->is_busy());
  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "recording_active");
  recorder->end_diagnosis();
  ASSERT_TRUE(start());
  // Refused for the recording that runs, before the length of zero could matter.
  auto diagnosis = run_keyboard_hook_diagnosis(*recorder, 0);
  ASSERT_FALSE(diagnosis);
  EXPECT_EQ(diagnosis.error(), "recording_active");
  // One start of the hooks, for the recording: neither the refused start nor the refused diagnosis
  // reached them.
  EXPECT_EQ(hooks->starts, 1);
}

TEST_F(RecorderTest, ADiagnosisOfAnyLengthRunsUntilItsHooksEndIt) {
  // Counts too long for the clock (in nanoseconds, or even as a signed count of milliseconds) are
  // long runs, bounded to a minute: the diagnosis listens until its window closes, and the answer
  // reports what was asked.
  for (const std::uint64_t duration : {std::uint64_t{1} << 62, std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
    // The pass before removed the editor, so it is put back and brought to the front for this one.
    desktop->add(kEditor, FakeWindow{static_cast<std::uint32_t>(getpid()), "Editor", "Notes", {0, 0, 200, 200},
                                     {1, 20, 199, 199}, 0});
    desktop->set_foreground(kEditor);
    // The diagnosis blocks its caller until it ends, so it runs on another thread while the test
    // plays the input.
    auto diagnosis = std::async(std::launch::async, [&] { return run_keyboard_hook_diagnosis(*recorder, duration); });
    // Also content with a diagnosis that has already returned, so that one ending too early fails
    // at the next line instead of waiting out the time limit.
    ASSERT_TRUE(eventually([&] { return hooks->running() || diagnosis.wait_for(0s) == std::future_status::ready; }));
    ASSERT_TRUE(hooks->key(platform::kWmKeyDown, 0x41)) << duration << ": the diagnosis ended at once";
    // Order matters: the key was played while the editor was there and is the one counted, and the
    // move comes with the window already gone, which ends the diagnosis with
    // "recording_window_gone".
    desktop->remove(kEditor);
    ASSERT_TRUE(hooks->mouse(platform::kWmMouseMove, {5, 5}));
    auto answer = diagnosis.get();
    ASSERT_TRUE(answer) << answer.error();
    // The number asked for comes back unchanged, even 2 to the 64th minus 1, though the listening
    // itself is bounded.
    EXPECT_EQ(answer->duration_ms, duration);
    EXPECT_EQ(answer->keyboard_events, 1u) << duration;
    EXPECT_TRUE(answer->stopped_early) << duration;
    EXPECT_EQ(answer->error_code, "recording_window_gone") << duration;
  }
}

// A stop ends a diagnosis of any length (the panic and every stop command ask for it), which then
// gives the hooks back so that the next start is accepted; with no diagnosis running a stop changes
// nothing, and the next diagnosis is not ended by it.
TEST_F(RecorderTest, AStopEndsALongDiagnosisAndTheNextStartIsAccepted) {
  desktop->add(kEditor, FakeWindow{static_cast<std::uint32_t>(getpid()), "Editor", "Notes", {0, 0, 200, 200},
                                   {1, 20, 199, 199}, 0});
  desktop->set_foreground(kEditor);
  // A stop with nothing to stop. Were it remembered, the diagnosis started next would end before
  // the key below reaches it.
  recorder->stop_diagnosis();
  // A thousand billion milliseconds is more than thirty years, so an answer marked as stopped
  // early can come from the stop and not from the time asked for running out.
  auto diagnosis = std::async(std::launch::async, [&] { return run_keyboard_hook_diagnosis(*recorder, 1000000000000); });
  ASSERT_TRUE(eventually([&] { return hooks->running() || diagnosis.wait_for(0s) == std::future_status::ready; }));
  ASSERT_TRUE(hooks->key(platform::kWmKeyDown, 0x41)) << "the diagnosis ended before its stop";
  EXPECT_TRUE(recorder->is_busy());
  recorder->stop_diagnosis();
  auto answer = diagnosis.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->duration_ms, 1000000000000u);
  EXPECT_TRUE(answer->stopped_early);
  // A requested stop is no error, unlike the closed window of the test above, though both count as
  // stopped early.
  EXPECT_EQ(answer->error_code, std::nullopt);
  // By the time the answer is there the recorder must be free and the stop request cleared;
  // otherwise the start below would be refused.
  EXPECT_FALSE(recorder->is_busy());
  EXPECT_FALSE(recorder->diagnosis_stop_requested());
  ASSERT_TRUE(start());
}

TEST_F(RecorderTest, StartsWithTheGivenTargetAndItsRectangle) {
  // A label and a target but no rectangle: the recorder takes the rectangle from the window
  // itself.
  auto session = start(StartRecordingOptions{std::nullopt, "new", kViewer});
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->status, "recording");
  EXPECT_EQ(session->target_hwnd, kViewer);
  EXPECT_EQ(session->target_pid, 200u);
  // The viewer's outer rectangle runs from (300, 0) to (500, 200), which as x, y, width and height
  // is 300, 0, 200, 200.
  EXPECT_EQ(session->window_rect_start, (RecordingWindowRect{300, 0, 200, 200}));
  EXPECT_EQ(session->window_label, "new");
  auto start_records = traces.named("recording.start");
  ASSERT_EQ(start_records.size(), 1u);
  // The payload is compared as a whole, so a key added to it or dropped from it fails here too.
  // Its names are in snake case, unlike the camel case of the session's own JSON.
  EXPECT_EQ(start_records[0]["payload"],
            (nlohmann::json{{"session_id", session->session_id},
                            {"run_id", session->run_id},
                            {"started_at", session->started_at},
                            {"window_rect_start", {{"x", 300.0}, {"y", 0.0}, {"width", 200.0}, {"height", 200.0}}},
                            {"window_label", "new"},
                            {"target_hwnd", kViewer},
                            {"target_pid", 200}}));
  EXPECT_EQ(start_records[0]["session_id"], session->session_id);
  // A rectangle without a target is not kept.
  ASSERT_TRUE(stop_recording(app, *recorder));
  // A target of 0 means none given. It is not looked up, or the start would fail with
  // "recording_window_not_found" as 12345 does.
  auto untargeted = start(StartRecordingOptions{RecordingWindowRect{1, 2, 3, 4}, std::nullopt, 0});
  ASSERT_TRUE(untargeted);
  EXPECT_FALSE(untargeted->target_hwnd);
  EXPECT_FALSE(untargeted->window_rect_start);
}

TEST_F(RecorderTest, RecordsTheUsersInputWithItsWindowAndKeepsTheRestOut) {
  using namespace platform;
  auto session = start();
  ASSERT_TRUE(session) << session.error();
  // An empty event pushed from outside is answered with success, but it is missing from the six
  // events counted after the stop.
  EXPECT_TRUE(push_recording_event(*recorder, RecordedEvent{})) << "accepted while recording, and dropped";

  // A key with no window before any target: dropped.
  desktop->set_foreground(0);
  // Nothing is in front and no target is known yet, so the key belongs to no window and counts as
  // filtered.
  ASSERT_TRUE(hooks->key(kWmKeyDown, 0x41));
  // Waits so that the key is dealt with while the foreground is still empty; handled after the
  // next line, it could be taken for the editor's.
  ASSERT_TRUE(handled(1));
  desktop->set_foreground(kEditor);
  clock->now = 6000;
  // The client area starts at (1, 20), so the screen point (51, 70) is (50, 50) in the window. The
  // clock reads 6000, which becomes the event's time.
  ASSERT_TRUE(hooks->mouse(kWmLButtonDown, {51, 70}));  // the press makes the editor the target
  clock->now = 6010;
  ASSERT_TRUE(hooks->move_to({51, 70}));                // raw input adds nothing while a button is held
  ASSERT_TRUE(hooks->mouse(kWmMouseMove, {60, 75}));    // a drag move from the mouse hook
  // A release is recorded as "mouse.click", and the Shift held with it goes into the event's
  // modifiers.
  ASSERT_TRUE(hooks->mouse(kWmLButtonUp, {60, 75}, platform::kModShift));
  // The pointer was last at (60, 75), so coming to (64, 79) is a motion of 4 each way. The drag
  // move above carries a motion of 0 instead.
  ASSERT_TRUE(hooks->move_to({64, 79}));                // a free move from raw input: motion (4, 4)
  ASSERT_TRUE(hooks->key(kWmKeyDown, kF8));         // the start/stop hotkey
  ASSERT_TRUE(hooks->key(kWmKeyUp, kF8));
  ASSERT_TRUE(hooks->key(kWmKeyDown, kF8, platform::kModShift));  // Shift+F8 is not the hotkey
  // The editor is still the foreground window, so it is the window under the pointer that gets
  // this press filtered.
  ASSERT_TRUE(hooks->mouse(kWmLButtonDown, {650, 50}));     // on the application's own window
  ASSERT_TRUE(hooks->key(kWmKeyDown, 13));
  // Ten events were counted: five keys and five from the mouse. The raw move made while the button
  // was held is not among them.
  ASSERT_TRUE(handled(10));

  auto result = stop_recording(app, *recorder);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, "completed");
  EXPECT_EQ(result->stop_reason, "user_stop");
  // The keys are the one before any target, F8 down, F8 up, Shift+F8 and Enter. Three are
  // filtered, which leaves two recorded. Of the mouse's five the press on the application's window
  // is filtered, which leaves four and makes six events together.
  EXPECT_EQ(result->hook_keyboard_events, 5u);
  EXPECT_EQ(result->hook_mouse_events, 5u);
  std::vector<std::string> types;
  for (const auto& e : result->events) types.push_back(e.event_type);
  EXPECT_EQ(types, (std::vector<std::string>{"mouse.down", "mouse.move", "mouse.click", "mouse.move", "key.down",
                                             "key.down"}));
  ASSERT_EQ(result->events_count, 6u);

  // Refers into `result`, which stays alive to the end of the test and is not changed.
  const RecordedEvent& down = result->events[0];
  EXPECT_EQ(down.time_ms, 6000u);
  EXPECT_EQ(down.button, "left");
  EXPECT_EQ(down.coords, (RecordedCoords{50, 50, 51, 70}));
  EXPECT_EQ(down.data["coord_space"], "client");
  EXPECT_EQ(down.data["window_hwnd"], kEditor);
  EXPECT_EQ(down.data["window_pid"], getpid());
  EXPECT_EQ(down.data["window_class"], "Editor");
  EXPECT_EQ(down.data["window_title"], "Notes");
  // The editor's process id is this test's own, so the executable reported must be the test
  // program.
  EXPECT_EQ(down.data["window_exe"], std::filesystem::read_symlink("/proc/self/exe").string());
  // The client area runs from x 1 to 199, so it is 198 wide, against 200 for the whole window.
  EXPECT_EQ(down.data["client_width"], 198);
  EXPECT_EQ(down.data["window_width"], 200);
  EXPECT_EQ(down.data["source"], "hook");
  EXPECT_EQ(result->events[1].data["delta_x"], 0);
  // The order is alt, ctrl, shift, meta.
  EXPECT_EQ(result->events[2].modifiers, (RecordedModifiers{false, false, true, false}));
  EXPECT_EQ(result->events[3].data["delta_x"], 4);
  EXPECT_EQ(result->events[3].data["delta_y"], 4);
  EXPECT_EQ(result->events[4].code, "vk_77");
  // A key without a name has its code alone, while 13 has both the name "Enter" and the code
  // "vk_0d".
  EXPECT_FALSE(result->events[4].key);
  EXPECT_EQ(result->events[4].modifiers, (RecordedModifiers{false, false, true, false}));
  EXPECT_EQ(result->events[5].key, "Enter");
  EXPECT_EQ(result->events[5].code, "vk_0d");
  EXPECT_EQ(result->events[5].data["vk_code"], 13);

  // Moves are recorded but not streamed.
  auto streamed = traces.named("recording.event");
  // Six recorded events less the two moves.
  ASSERT_EQ(streamed.size(), 4u);
  EXPECT_EQ(streamed[0]["payload"]["event"], json_record::to_value(down));
  auto results = traces.named("recording.result");
  ASSERT_EQ(results.size(), 1u);
  const auto& payload = results[0]["payload"];
  // Fixes the number of keys in the result payload, so adding or removing one has to be done here
  // as well.
  EXPECT_EQ(payload.size(), 17u);
  EXPECT_EQ(payload["hook_keyboard_filtered"], 3) << "the key before a target and F8 down and up";
  EXPECT_EQ(payload["hook_mouse_filtered"], 1) << "the press on the application's window";
  EXPECT_EQ(payload["hook_keyboard_installed"], true);
  EXPECT_EQ(payload["keyboard_hook_seen"], true);
  EXPECT_EQ(payload["events_count"], 6);

  // The first stop took the recording with it. A second stop and a late push both find none and
  // are refused with the same words.
  auto again = stop_recording(app, *recorder);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "recording not active");
  auto pushed = push_recording_event(*recorder, RecordedEvent{});
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error(), "recording not active");
}

// A burst of clicks and keys stopped the moment it ends, before the consumer has caught up: the
// consumer takes its events a batch at a time, and the stop still hands over every one, in the
// order the hooks saw them, to the answer and to the pages' stream alike.
TEST_F(RecorderTest, ABurstStoppedAsItEndsKeepsEveryEventInOrderInTheAnswerAndTheStream) {
  using namespace platform;
  auto session = start();
  ASSERT_TRUE(session) << session.error();
  constexpr int kEvents = 2000;
  std::vector<std::pair<std::string, std::uint64_t>> sent;
  for (int i = 0; i < kEvents; ++i) {
    // Each event gets its own millisecond, so a lost, doubled or swapped event shows up in the
    // comparison of times.
    clock->now = 7000 + static_cast<std::uint64_t>(i);
    // Four events share a key, so a press and its release match: i = 6 and i = 7 both give 6 / 4 =
    // 7 / 4 = 1 and with it 0x42. The range is 0x41 to 0x5A, the letters, which keeps clear of the
    // F8 hotkey.
    const std::uint32_t vk = 0x41 + static_cast<std::uint32_t>(i / 4 % 26);
    // One round is press, release, key down, key up. There are no moves, since those are recorded
    // but not streamed and would make the two lists differ.
    switch (i % 4) {
      case 0: ASSERT_TRUE(hooks->mouse(kWmLButtonDown, {51, 70})); sent.emplace_back("mouse.down", clock->now); break;
      case 1: ASSERT_TRUE(hooks->mouse(kWmLButtonUp, {51, 70})); sent.emplace_back("mouse.click", clock->now); break;
      case 2: ASSERT_TRUE(hooks->key(kWmKeyDown, vk)); sent.emplace_back("key.down", clock->now); break;
      default: ASSERT_TRUE(hooks->key(kWmKeyUp, vk)); sent.emplace_back("key.up", clock->now); break;
    }
  }
  // There is deliberately no handled() before this stop: the events still queued have to be taken
  // in by the stop itself.
  auto result = stop_recording(app, *recorder);
  ASSERT_TRUE(result) << result.error();
  std::vector<std::pair<std::string, std::uint64_t>> answered;
  for (const auto& e : result->events) answered.emplace_back(e.event_type, e.time_ms);
  EXPECT_EQ(answered, sent);
  EXPECT_EQ(result->events_count, static_cast<std::uint64_t>(kEvents));

  auto streamed = traces.named("recording.event");
  ASSERT_EQ(streamed.size(), result->events.size()) << "every recorded click and key reaches the pages";
  // Compares whole events at the same index, so the stream has to agree with the answer in content
  // and in order.
  for (std::size_t i = 0; i < streamed.size(); ++i) {
    ASSERT_EQ(streamed[i]["payload"]["event"], json_record::to_value(result->events[i])) << "streamed event " << i;
  }
  auto results = traces.named("recording.result");
  ASSERT_EQ(results.size(), 1u);
  // With nothing left over the key is absent altogether, rather than present with a zero.
  EXPECT_FALSE(results[0]["payload"].contains("hook_events_unhandled"));
}

// The window manager activates a clicked window after the press has reached the hooks, and a fast
// click's release can come before that: the release still belongs to the pressed window until
// another activation shows.
TEST_F(RecorderTest, AReleaseBeforeTheClickedWindowIsActivatedStaysWithItsPress) {
  // The press lies on the viewer in both rows. Only the foreground at the release differs:
  // unchanged, the release stays with the viewer; changed to the editor, it follows the new
  // foreground, although the pointer is still over the viewer.
  struct Case {
    const char* what;
    std::uint64_t foreground_at_release;
    std::size_t events;
    std::uint64_t release_window;
  } cases[] = {
      {"the strip is still the foreground", kOwnWindow, 2, kViewer},
      {"another window was activated meanwhile", kEditor, 2, kEditor},
  };
  for (const auto& c : cases) {
    // Set again for each row, as the row before may have left the editor in front.
    desktop->set_foreground(kOwnWindow);
    ASSERT_TRUE(start()) << c.what;
    ASSERT_TRUE(hooks->mouse(platform::kWmLButtonDown, {400, 50})) << c.what;
    // The press must be judged with the application's window in front, before the next line
    // changes the foreground.
    ASSERT_TRUE(handled(1)) << c.what;
    desktop->set_foreground(c.foreground_at_release);
    ASSERT_TRUE(hooks->mouse(platform::kWmLButtonUp, {400, 50})) << c.what;
    ASSERT_TRUE(handled(2)) << c.what;
    // Ends the row's recording; the next row's start would otherwise be refused.
    auto result = stop_recording(app, *recorder);
    ASSERT_TRUE(result) << c.what;
    ASSERT_EQ(result->events.size(), c.events) << c.what;
    EXPECT_EQ(result->events[0].data["window_hwnd"], kViewer) << c.what;
    EXPECT_EQ(result->events[1].event_type, "mouse.click") << c.what;
    EXPECT_EQ(result->events[1].data["window_hwnd"], c.release_window) << c.what;
  }
}

TEST_F(RecorderTest, AClosedTargetIsForgottenAndTheNextWindowBecomesTheTarget) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(hooks->mouse(platform::kWmLButtonDown, {50, 50}));
  // The editor must have become the target before it is removed, or there would be no target to
  // forget.
  ASSERT_TRUE(handled(1));
  desktop->remove(kEditor);
  desktop->set_foreground(kViewer);
  // This release does not stay with its press as in the test above: the pressed window is gone, so
  // the viewer, in front and under the pointer, takes over as the target.
  ASSERT_TRUE(hooks->mouse(platform::kWmLButtonUp, {400, 50}));
  ASSERT_TRUE(handled(2));
  auto result = stop_recording(app, *recorder);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->events.size(), 2u);
  EXPECT_EQ(result->events[1].data["window_hwnd"], kViewer);
  EXPECT_EQ(result->events[1].data["window_class"], "Viewer");
}

TEST_F(RecorderTest, HooksThatFailEndTheRecordingAsFailed) {
  // Set before the start, so the hooks fail as they are being installed. This text is the hooks'
  // own; the pages get the fixed code "recording_hook_failed".
  hooks->failure = "XInput 2.2 is not available on this X server";
  auto session = start();
  ASSERT_TRUE(session) << "the thread started; its hooks fail afterwards";
  // The recorder is idle just before the result goes out.
  ASSERT_TRUE(eventually([&] { return !recorder->is_busy() && !traces.named("recording.result").empty(); }));
  auto results = traces.named("recording.result");
  // Without a stop from the user, the failure alone sends the result, and sends it once.
  ASSERT_EQ(results.size(), 1u);
  const auto& payload = results[0]["payload"];
  EXPECT_EQ(payload["status"], "failed");
  EXPECT_EQ(payload["stop_reason"], "hook_failed");
  EXPECT_EQ(payload["error_code"], "recording_hook_failed");
  EXPECT_EQ(payload["hook_mouse_installed"], false);
  EXPECT_EQ(payload["events_count"], 0);
  // The failure has already put the recorder back to idle, so the stop finds nothing to end.
  auto stopped = stop_recording(app, *recorder);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "recording not active");
}

TEST_F(RecorderTest, LogsItsChoicesWithTheirFields) {
  auto& log = click_controller::testing::ProcessLog::get();
  // Taken before the start: the log belongs to the process, and lines written before the mark must
  // not be mixed with this test's.
  const auto mark = log.mark();
  auto session = start();
  ASSERT_TRUE(session);
  ASSERT_TRUE(hooks->mouse(platform::kWmLButtonDown, {51, 70}));
  // Lands on the application's own window and gives a log line about the filtering, but no event.
  ASSERT_TRUE(hooks->mouse(platform::kWmLButtonDown, {650, 50}));
  ASSERT_TRUE(handled(2));
  const auto result = stop_recording(app, *recorder);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->events.size(), 1u);
  // Gives the fields of the first such line after the mark, or a null value when there is none, so
  // a missing line fails the comparison instead of reading past an empty list. Writing out and
  // parsing again turns the fields into a plain nlohmann object for comparison with the literals
  // below.
  auto fields_of = [&](const std::string& event) {
    auto lines = log.events(mark, event);
    return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines[0]["fields"].dump());
  };
  const auto id = session->session_id;
  const auto run = session->run_id;
  const auto pid = static_cast<std::uint64_t>(getpid());
  // Both presses pass the window selection; the first is the editor's, where the window hit is
  // also the foreground one.
  EXPECT_EQ(fields_of("recording_mouse_hook_window_selection"),
            nlohmann::json({{"event", "recording_mouse_hook_window_selection"}, {"mouse_phase", "down"},
                            {"button", "left"}, {"screen_x", 51}, {"screen_y", 70}, {"foreground_hwnd", kEditor},
                            {"foreground_pid", pid}, {"hit_hwnd", kEditor}, {"hit_pid", pid},
                            {"event_hwnd", kEditor}, {"event_pid", pid}, {"reason", "hit_matches_foreground"},
                            {"message", "recording mouse hook selected event window"}}));
  // The recording started without a target, so the switch is from handle 0 and process 0.
  EXPECT_EQ(fields_of("recording_target_window_switch"),
            nlohmann::json({{"event", "recording_target_window_switch"}, {"session_id", id}, {"run_id", run},
                            {"event_type", "mouse.down"}, {"from_hwnd", 0}, {"from_pid", 0},
                            {"to_hwnd", kEditor}, {"to_pid", pid},
                            {"message", "recording retargeted active window from incoming event"}}));
  // The active window is still the editor: a press on the application's own window is dropped
  // without becoming the target.
  EXPECT_EQ(fields_of("recording_event_filtered"),
            nlohmann::json({{"event", "recording_event_filtered"}, {"reason", "app_window"}, {"session_id", id},
                            {"run_id", run}, {"event_type", "mouse.down"}, {"event_hwnd", kOwnWindow},
                            {"event_pid", 1}, {"active_hwnd", kEditor}, {"active_pid", pid},
                            {"message", "recording event ignored because it belongs to Velto window"}}));
  const auto appended = fields_of("recording_event_appended");
  EXPECT_EQ(appended["event_type"], "mouse.down");
  EXPECT_EQ(appended["button"], "left");
  EXPECT_EQ(appended["coords"],
            nlohmann::json::parse(R"({"windowX":50.0,"windowY":50.0,"screenX":51.0,"screenY":70.0})"));
  // Compared with the answer rather than spelled out, so the log and the recording cannot drift
  // apart.
  EXPECT_EQ(appended["data"], result->events[0].data) << "the event's data object, as recorded";
  EXPECT_EQ(appended["data"]["window_class"], "Editor");
  EXPECT_EQ(fields_of("recording_stop_drain_wait"),
            nlohmann::json({{"event", "recording_stop_drain_wait"}, {"status", "completed"},
                            {"stop_reason", "user_stop"}, {"wait_ms", 10000},
                            {"message", "recording waiting for queued hook events before snapshot"}}));
}

// A streamed event goes to the log too, but the log never learns which key was typed: what was
// typed may be a password.
TEST_F(RecorderTest, TheLogsCopyOfAStreamedEventIsThePagesWithoutWhichKeyWasTyped) {
  auto& log = click_controller::testing::ProcessLog::get();
  const auto mark = log.mark();
  ASSERT_TRUE(start());
  ASSERT_TRUE(hooks->mouse(platform::kWmLButtonDown, {51, 70}));
  ASSERT_TRUE(hooks->key(platform::kWmKeyDown, 13));
  ASSERT_TRUE(handled(2));
  ASSERT_TRUE(stop_recording(app, *recorder));
  const auto lines = log.events(mark, "recording.event");
  const auto streamed = traces.named("recording.event");
  // Both events reach both places: the key's log line is kept and loses only the fields blanked
  // below.
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(streamed.size(), 2u);
  const auto logged = [&](std::size_t i) { return nlohmann::json::parse(lines[i]["fields"]["payload"].dump()); };

  EXPECT_EQ(streamed[0]["payload"]["event"]["eventType"], "mouse.down");
  // A mouse event says nothing about typing and is logged unchanged.
  EXPECT_EQ(logged(0), streamed[0]["payload"]);

  // The expected log copy is built from what the pages received, so everything apart from the
  // blanked fields has to match as well.
  nlohmann::json key = streamed[1]["payload"];
  // Shows first that the pages do get the key; if they lost it too, the comparison below would
  // pass without proving anything.
  ASSERT_EQ(key["event"]["key"], "Enter");
  ASSERT_EQ(key["event"]["code"], "vk_0d");
  ASSERT_EQ(key["event"]["data"]["vk_code"], 13);
  // The fields stay in the log with null as their value; leaving them out would not compare equal.
  // The two under `data` are blanked because the key's number gives it away as surely as its name.
  for (const char* field : {"key", "code", "text"}) key["event"][field] = nullptr;
  for (const char* field : {"vk_code", "scan_code"}) key["event"]["data"][field] = nullptr;
  EXPECT_EQ(logged(1), key);
}

TEST_F(RecorderTest, HooksThatDoNotAnswerFailTheStartAndLeaveNothingRunning) {
  std::promise<void> answer;
  // Keeps the hooks from answering until the promise is fulfilled, so the start has to give up by
  // itself.
  hooks->hold = answer.get_future().share();
  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "recording_hook_failed");
  // The refused start must free the recorder at once, while the hooks' thread is still held.
  EXPECT_FALSE(recorder->is_busy());
  // Released only after the refusal was checked, so the hooks now come up for a start that has
  // already failed.
  answer.set_value();
  // The late hooks are taken down by their thread as soon as they come.
  EXPECT_TRUE(eventually([&] { return hooks->starts == 1 && !hooks->running(); }));
  // A start that failed is not announced to the pages.
  EXPECT_TRUE(traces.named("recording.start").empty());
}

TEST_F(RecorderTest, AReplayIsRefusedInTheOrderOfItsChecksAndStopsOnRequest) {
  std::promise<void> finish;
  std::shared_future<void> finished = finish.get_future().share();
  // Written on the replay's thread and read by the test, hence atomic.
  std::atomic<bool> saw_stop{false};
  std::atomic<int> runs{0};
  // Stands in for the playing of a replay: it lasts until the test fulfils `finish`, then notes
  // whether a stop had been asked for by then. It refers to this test's variables, so the test
  // must not end before the runner has returned.
  const ReplayRunner runner = [&](framework::App&, RecordingReplayRequest, std::uint64_t,
                                  std::stop_token stop, std::shared_ptr<std::atomic<bool>>,
                                  const std::function<void()>&) {
    ++runs;
    finished.wait();
    saw_stop = stop.stop_requested();
  };
  const auto replay = [&](std::optional<std::string> mode) {
    RecordingReplayRequest request;
    request.session_id = "s";
    request.replay_mode = std::move(mode);
    return start_recording_replay(app, *controller, recorder, request, [this] { return runtime_active; }, runner);
  };
  // The rows lose one reason at a time, as for start_recording. The mode is "once" in each, which
  // is itself refused, so the first three rows also show that the mode is checked last.
  struct Case {
    const char* what;
    bool recording, runtime, clicking;
    std::optional<std::string> mode;
    const char* error;
  } cases[] = {
      {"a recording runs, and everything else too", true, true, true, "once", "recording_active"},
      {"a runtime task and the click loop", false, true, true, "once", "runtime_running"},
      {"the click loop", false, false, true, "once", "tolvane_running"},
      {"a mode that is not played", false, false, false, "once", "replay_mode_invalid"},
  };
  for (const auto& c : cases) {
    if (c.recording) {
      // A real recording this time, and it must come before the runtime flag and the click loop
      // are set, as either would refuse it.
      ASSERT_TRUE(start()) << c.what;
    }
    runtime_active = c.runtime;
    if (c.clicking) {
      ASSERT_TRUE(controller->start_click_loop()) << c.what;
    }
    auto started = replay(c.mode);
    ASSERT_FALSE(started) << c.what;
    EXPECT_EQ(started.error(), c.error) << c.what;
    (void)controller->stop_click_loop(std::nullopt);
    (void)stop_recording(app, *recorder);
    // A refused replay must leave the recorder free, or the next row would be refused for the
    // wrong reason.
    EXPECT_FALSE(recorder->is_busy()) << c.what;
  }
  runtime_active = false;
  EXPECT_EQ(stop_recording_replay(*recorder, std::nullopt).error(), "replay not active");

  // Without a mode the replay is accepted.
  auto started = replay(std::nullopt);
  ASSERT_TRUE(started);
  {
    auto lock = recorder->lock();
    auto* replaying = std::get_if<RecorderReplaying>(&recorder->state());
    ASSERT_NE(replaying, nullptr);
    // The caller is given the same run id that the recorder keeps for the running replay.
    EXPECT_EQ(replaying->run_id, started->replay_run_id);
  }
  // The mode no longer matters: a running replay refuses another replay and a recording alike,
  // with the same error as a running recording.
  EXPECT_EQ(replay("fixed").error(), "recording_active");
  EXPECT_EQ(start().error(), "recording_active");
  ASSERT_TRUE(stop_recording_replay(*recorder, "user"));
  // Stopping asks; the recorder stays replaying until the replay returns.
  EXPECT_TRUE(recorder->is_busy());
  // Lets the runner return; it looks at its stop token only now, after the stop was asked for.
  finish.set_value();
  // Waiting for this also makes sure the runner is done with the test's local variables before
  // they go away.
  EXPECT_TRUE(eventually([&] { return !recorder->is_busy(); }));
  EXPECT_TRUE(saw_stop);
  // The runner was called for the accepted replay alone; none of the refused ones got that far.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(stop_recording_replay(*recorder, std::nullopt).error(), "replay not active");
}

// A page starts the next replay as soon as it has heard the result of the one before: by then the
// replay has played its last, and the start is taken though the replay's thread has not yet returned.
TEST_F(RecorderTest, TheNextReplayIsTakenOnceTheOneBeforeHasPlayedItsLast) {
  std::promise<void> finish;
  std::shared_future<void> finished = finish.get_future().share();
  std::mutex mutex;
  std::condition_variable changed;
  // Both counts are guarded by `mutex`, and `changed` announces each change to them.
  int played_runs = 0, returned_runs = 0;
  const ReplayRunner runner = [&](framework::App&, RecordingReplayRequest, std::uint64_t, std::stop_token,
                                  std::shared_ptr<std::atomic<bool>>, const std::function<void()>& played) {
    // Tells the recorder that the playing is over while the runner itself goes on, held below
    // until the test lets it return. The count follows it, so a test that sees the count knows the
    // call has been made.
    played();
    {
      const std::lock_guard lock(mutex);
      ++played_runs;
    }
    changed.notify_all();
    finished.wait();
    const std::lock_guard lock(mutex);
    ++returned_runs;
    // Notified with the lock still held: the test cannot leave its last wait, and so cannot
    // destroy `changed`, before this call is over.
    changed.notify_all();
  };
  RecordingReplayRequest request;
  request.session_id = "s";
  const auto replay = [&] {
    return start_recording_replay(app, *controller, recorder, request, [] { return false; }, runner);
  };
  // Waits until exactly this many runs have played their last, and gives false after thirty
  // seconds instead of hanging.
  const auto played = [&](int runs) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return played_runs == runs; });
  };
  ASSERT_TRUE(replay());
  ASSERT_TRUE(played(1));
  // The first runner is still waiting on `finished` here, so acceptance can only come from its
  // call to `played`.
  auto next = replay();
  // An EXPECT and not an ASSERT, because the test has to reach the end, where the waiting runners
  // are released and awaited.
  EXPECT_TRUE(next) << next.error();
  if (next) {
    EXPECT_TRUE(played(2));
  }
  finish.set_value();
  std::unique_lock lock(mutex);
  // Compares the two counts rather than a fixed number, so it holds whether or not the second
  // replay was taken. The runners use this test's variables and must be past them before it ends.
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return returned_runs == played_runs; }));
}

}  // namespace
}  // namespace velto::recording
