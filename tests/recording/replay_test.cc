// The replay played headless against fake input tools and a virtual clock: which tool calls it makes,
// in what order, under which step ids, and how long it waits between them.
#include "recording/replay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/input_lock.h"
#include "recording/recording_fixtures.h"
#include "support/logged_events.h"

namespace velto::recording::replay {

// How a failed comparison shows an outcome.
void PrintTo(const ReplayOutcome& outcome, std::ostream* out) {
  *out << outcome.status << "/" << outcome.stop_reason.value_or("-") << "/" << outcome.error_code.value_or("-");
}

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Holds copies, so a test can inspect a call after the replay has ended. The step id is empty for
// the key releases made when a replay ends.
struct Call {
  std::string tool;
  std::optional<std::string> step_id;
  json args;
  std::stop_token stop;  // what the tool was handed of the replay's stop
};

// Everything the fake tools saw, and the virtual time they let pass.
struct Desk {
  // A call is added before on_call runs, so a hook that counts calls already finds the current one
  // among them. Hooks that stop at the fifth call depend on this.
  std::vector<Call> calls;
  // Moves only when a fake wait runs or a hook adds to it. Nothing sleeps, so a test can check
  // exact durations.
  Clock::time_point now{};
  // A stop source cannot be reset once a stop was requested, so tests that play several cases put
  // a fresh one here before each.
  std::stop_source stop;
  // Run before a tool answers; may change time, raise the stop flag, fail the call or throw.
  std::function<std::optional<std::string>(const Call&)> on_call;
  std::vector<json> records;
  // Run after each record is sent.
  std::function<void(const json&)> on_record;
  // The windows the points are mapped onto; focus_window brings the selected one to the front.
  testing::FakeDesktop desktop;

  std::vector<std::string> tools_called() const {
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.tool);
    return names;
  }
  // Returns copies in call order, so the result stays valid when calls is cleared or grows.
  std::vector<Call> of(std::string_view tool) const {
    std::vector<Call> found;
    for (const auto& call : calls)
      if (call.tool == tool) found.push_back(call);
    return found;
  }
};

class FakeTool final : public tools::Tool {
 public:
  // The name is kept as a view, so it must outlive the tool; the fixture passes string literals.
  FakeTool(std::string_view name, Desk& desk) : name_(name), desk_(desk) {}
  std::string_view name() const override { return name_; }
  tools::ToolDefinition definition() const override { return {}; }
  // The order matters: the call is logged, time passes, the hook may fail it, and only a call that
  // did not fail changes the window in front.
  tools::ToolResult execute(const tools::ToolContext& context, json args) const override {
    desk_.calls.push_back({std::string(name_), context.step_id, args, context.stop});
    // Time passes before the hook runs, so a wait during which a stop is raised still takes its
    // whole slice.
    if (name_ == "wait") desk_.now += std::chrono::milliseconds(args.at("ms").get<std::uint64_t>());
    if (desk_.on_call) {
      if (auto error = desk_.on_call(desk_.calls.back())) return tools::ToolResult::failed(*error, 0);
    }
    if (name_ == "focus_window") {
      // The window that came to the front: the selected one when it is named by hwnd and pid.
      const json& window = args.at("window");
      // A selector without an hwnd leaves the window in front as it was; the result then reports 1
      // for the hwnd.
      if (window.contains("hwnd")) desk_.desktop.set_foreground(window["hwnd"].get<std::uint64_t>());
      return tools::ToolResult::succeeded({{"hwnd", window.value("hwnd", 1)}, {"pid", window.value("pid", 1)}}, 0);
    }
    return tools::ToolResult::succeeded(json::object(), 0);
  }

 private:
  std::string_view name_;
  Desk& desk_;
};

class ReplayTest : public ::testing::Test {
 protected:
  // Tools are found by name, so a tool the replay newly calls has to be added to this list as
  // well.
  ReplayTest() {
    for (std::string_view name : {"wait", "key_down", "key_up", "type_text", "click", "mouse_move", "mouse_drag", "focus_window"})
      registry.register_tool(std::make_unique<FakeTool>(name, desk));
  }

  // The token is taken from the stop source at this moment. A test that replaces desk.stop must do
  // so before calling this, or the replay would watch the old source.
  ReplayOutcome play_request(const RecordingReplayRequest& request) {
    registry.set_stop_token(desk.stop.get_token());
    const ReplayEnvironment environment{registry, [this] { return desk.now; },
                                        [this](std::string_view event, bool warn, const std::optional<std::string>& step,
                                               json payload) {
                                          // A record without a step id gets a JSON null there, so
                                          // tests can read the field from every record.
                                          desk.records.push_back({{"event", event},
                                                                  {"warn", warn},
                                                                  {"step", step ? json(*step) : json(nullptr)},
                                                                  {"payload", std::move(payload)}});
                                          // The hook runs after the record is stored and may raise
                                          // the stop, which lets a test end a loop by counting
                                          // records.
                                          if (desk.on_record) desk.on_record(desk.records.back());
                                        },
                                        desk.desktop};
    return play(environment, request, 2000000);
  }

  // Fixed mode with a count of 1 is spelled out because a request without a mode loops until
  // stopped, and one without a count plays three passes.
  static RecordingReplayRequest once(std::vector<RecordedEvent> events) {
    RecordingReplayRequest request;
    request.session_id = "s";
    request.replay_mode = "fixed";
    request.replay_count = 1;
    request.events = std::move(events);
    return request;
  }

  // Must stay above the registry: members are destroyed in reverse order, so the tools go before
  // the desk they refer to.
  Desk desk;
  tools::ToolRegistry registry{"s", 2000000};
};

RecordedEvent typed(std::uint64_t time_ms, std::string text) {
  RecordedEvent event;
  event.event_type = "text.input";
  event.time_ms = time_ms;
  event.text = std::move(text);
  return event;
}

// Leaves the key text unset and names the key by its code and vk_code. The vk_code lives in data,
// so anything that overwrites data afterwards loses it.
RecordedEvent key(std::string_view type, std::uint64_t time_ms, std::string code, std::int64_t vk) {
  RecordedEvent event;
  event.event_type = type;
  event.time_ms = time_ms;
  event.code = std::move(code);
  event.data = {{"vk_code", vk}};
  return event;
}

// Only the screen half of the coordinates is set, so no window mapping applies and the tools get x
// and y as given here.
RecordedEvent mouse(std::string_view type, std::uint64_t time_ms, double x, double y) {
  RecordedEvent event;
  event.event_type = type;
  event.time_ms = time_ms;
  event.coords = RecordedCoords{std::nullopt, std::nullopt, x, y};
  return event;
}

const ReplayOutcome kCompleted{"completed", std::nullopt, std::nullopt};
const ReplayOutcome kStopped{"aborted", "user_stop", std::nullopt};

TEST_F(ReplayTest, PlaysEventsInRecordedOrderWaitingTheirOffsetsInSlices) {
  // Listed out of order; equal times keep their list order; the first event is not waited for.
  auto request = once({typed(1000, "a"), typed(1120, "c"), typed(1120, "d"), typed(1050, "b")});
  ASSERT_EQ(play_request(request), kCompleted);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& call : desk.calls)
    seen.emplace_back(call.tool + ":" + call.step_id.value_or("-"), call.args.dump());
  // Step ids carry an event's place in the list, not in the playing order: "b" is listed fourth
  // and plays second as replay-3. The 70 ms from 1050 to 1120 are split into 50 and 20, both under
  // the id of the event waited for.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"type_text:replay-0", R"({"text":"a"})"}, {"wait:replay-wait-3", R"({"ms":50})"},
      {"type_text:replay-3", R"({"text":"b"})"}, {"wait:replay-wait-1", R"({"ms":50})"},
      {"wait:replay-wait-1", R"({"ms":20})"},   {"type_text:replay-1", R"({"text":"c"})"},
      {"type_text:replay-2", R"({"text":"d"})"},
  };
  EXPECT_EQ(seen, expected);
  ASSERT_FALSE(desk.records.empty());
  EXPECT_EQ(desk.records.front()["event"], "recording.replay_start");
  EXPECT_EQ(desk.records.front()["payload"]["events_count"], 4);
  // The last record belongs to "d", whose index 2 is again its place in the list.
  EXPECT_EQ(desk.records.back()["payload"],
            (json{{"session_id", "s"}, {"run_id", 2000000}, {"index", 2}, {"event_type", "text.input"},
                  {"status", "executed"}, {"error_code", nullptr}}));
}

TEST_F(ReplayTest, TimeSpentInToolsIsNotWaitedAgain) {
  // Typing takes 30 ms of the 100 ms gap, so only 70 ms are left to wait; over a pass the events
  // stay at their recorded offsets instead of drifting by the tools' time.
  desk.on_call = [this](const Call& call) -> std::optional<std::string> {
    if (call.tool == "type_text") desk.now += std::chrono::milliseconds(30);
    return std::nullopt;
  };
  const auto start = desk.now;
  ASSERT_EQ(play_request(once({typed(0, "a"), typed(100, "b"), typed(200, "c")})), kCompleted);
  std::vector<std::uint64_t> slices;
  for (const auto& call : desk.of("wait")) slices.push_back(call.args["ms"].get<std::uint64_t>());
  // Each 100 ms gap has 70 ms left after typing, waited as 50 and then 20.
  EXPECT_EQ(slices, (std::vector<std::uint64_t>{50, 20, 50, 20}));
  // Three texts of 30 ms and two waits of 70 ms make 230. Waiting the full gaps would have taken
  // 290.
  EXPECT_EQ(desk.now - start, std::chrono::milliseconds(230));
}

TEST_F(ReplayTest, PassCountFollowsTheModeAndClampsTheCount) {
  struct Case {
    std::optional<std::string> mode;
    std::optional<std::uint32_t> count;
    std::size_t passes;
  } cases[] = {
      {"fixed", 0, 1}, {"fixed", 2, 2}, {"fixed", std::nullopt, 3}, {"fixed", 7, 7},
  };
  // A count of 0 still plays one pass, and a missing count plays three.
  for (const auto& c : cases) {
    desk.calls.clear();
    auto request = once({typed(0, "x")});
    request.replay_mode = c.mode;
    request.replay_count = c.count;
    EXPECT_EQ(play_request(request), kCompleted);
    EXPECT_EQ(desk.of("type_text").size(), c.passes) << c.count.value_or(999);
  }
  RecordingReplayRequest big;
  // The upper limit is checked on replay_count alone, which spares playing 9999 passes.
  big.replay_count = 20000;
  EXPECT_EQ(replay_count(big), 9999u);
  big.replay_count = std::nullopt;
  EXPECT_EQ(replay_count(big), 3u);
}

TEST_F(ReplayTest, LoopModePlaysUntilStoppedAndTheTailWaitFollowsEveryPass) {
  // A request without a mode has to behave just like "loop".
  for (std::optional<std::string> mode : {std::optional<std::string>("loop"), std::optional<std::string>()}) {
    desk.calls.clear();
    desk.stop = std::stop_source();
    desk.on_call = [this](const Call& call) -> std::optional<std::string> {
      // With two texts a pass, the fifth is the first event of the third pass, so two passes are
      // complete and the third never reaches its tail.
      if (call.tool == "type_text" && desk.of("type_text").size() == 5) desk.stop.request_stop();
      return std::nullopt;
    };
    auto request = once({typed(0, "x"), typed(10, "y")});
    request.replay_mode = mode;
    request.duration_ms = 70;  // 60 ms after the last event
    EXPECT_EQ(play_request(request), kStopped);
    EXPECT_EQ(desk.of("type_text").size(), 5u);
    std::vector<std::string> tail_steps;
    // The 10 ms gap between the two events makes waits too, under replay-wait ids, so the tail's
    // waits are picked out by their prefix.
    for (const auto& call : desk.of("wait"))
      if (call.step_id->starts_with("replay-tail-wait-")) tail_steps.push_back(*call.step_id);
    // Two whole passes, each followed by its 60 ms tail in two slices.
    EXPECT_EQ(tail_steps, (std::vector<std::string>{"replay-tail-wait-1", "replay-tail-wait-1", "replay-tail-wait-2",
                                                    "replay-tail-wait-2"}));
  }
}

TEST_F(ReplayTest, ALoopNeverStartsTwoPassesWithinOneWaitSlice) {
  RecordedEvent wheel = mouse("mouse.wheel", 7, 1, 1);
  // Has no coordinates at all, so there is nowhere to click.
  RecordedEvent bare_click;
  bare_click.event_type = "mouse.click";
  struct Case {
    const char* what;
    RecordedEvent event;
    // Virtual time the typing uses up. It is zero for the events that call no tool, where a loop
    // without a minimum pass time would spin without the clock moving.
    std::chrono::milliseconds pass_takes;
  } cases[] = {
      {"an event of no known type", wheel, {}},
      {"a lone Shift press", key("key.down", 7, "ShiftLeft", 160), {}},
      {"a click without coordinates", bare_click, {}},
      {"a text that takes 30 ms to type", typed(7, "a"), std::chrono::milliseconds(30)},
  };
  for (const auto& c : cases) {
    desk.calls.clear();
    desk.records.clear();
    desk.stop = std::stop_source();
    desk.on_call = [&](const Call& call) -> std::optional<std::string> {
      if (call.tool == "type_text") desk.now += c.pass_takes;
      return std::nullopt;
    };
    std::size_t passes = 0;
    desk.on_record = [&](const json& record) {
      // Each of these single-event passes sends one step record, even if its event is skipped, so
      // counting step records counts passes. The stop comes with the fortieth.
      if (record["event"] == "recording.replay_step" && ++passes == 40) desk.stop.request_stop();
    };
    const auto start = desk.now;
    auto request = once({c.event});
    request.replay_mode = "loop";
    EXPECT_EQ(play_request(request), kStopped) << c.what;
    // The 39 slices of 50 ms come to 1950 ms, the least time the clock must have moved. The last
    // pass is not counted, as the stop arrives during it.
    EXPECT_EQ(passes, 40u) << c.what;
    // 40 passes take at least 39 slices: no more than 20 passes a second.
    EXPECT_GE(desk.now - start, 39 * std::chrono::milliseconds(kWaitSliceMs)) << c.what;
    std::set<std::string> wait_steps;
    // Cuts the number after the last dash, so ids that differ only in it count as one. The
    // comparison also shows that no other kind of wait happened.
    for (const auto& call : desk.of("wait")) wait_steps.insert(call.step_id->substr(0, call.step_id->rfind('-')));
    EXPECT_EQ(wait_steps, std::set<std::string>{"replay-pass-wait"}) << c.what;
  }
  // The hook refers to the loop's local pass counter, which no longer exists here.
  desk.on_record = nullptr;
}

TEST_F(ReplayTest, AGapOrTailTooLongForTheClockIsALongWaitThatAStopEnds) {
  // The cases sit at and above the range of a signed 64-bit count, where a plain conversion would
  // turn the wait negative and so skip it.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* what;
    std::uint64_t second_time;  // of the second event; 0: a single event
    std::optional<std::uint64_t> duration;
    const char* wait_step;
  } cases[] = {
      {"a gap of 2^62 ms", std::uint64_t{1} << 62, std::nullopt, "replay-wait-1"},
      {"a gap of 2^63 ms", std::uint64_t{1} << 63, std::nullopt, "replay-wait-1"},
      {"a gap of 2^64 - 1 ms", kMax, std::nullopt, "replay-wait-1"},
      {"a tail of 2^64 - 1 ms", 0, kMax, "replay-tail-wait-1"},
      {"a tail of 2^63 ms", 0, (std::uint64_t{1} << 63) + 5, "replay-tail-wait-1"},
  };
  for (const auto& c : cases) {
    desk.calls.clear();
    desk.stop = std::stop_source();
    desk.on_call = [&](const Call& call) -> std::optional<std::string> {
      // Stopping at the fifth slice ends the test after 250 virtual ms; without a stop these waits
      // would go on practically forever.
      if (call.tool == "wait" && desk.of("wait").size() == 5) desk.stop.request_stop();
      return std::nullopt;
    };
    std::vector<RecordedEvent> events{typed(5, "a")};
    if (c.second_time != 0) events.push_back(typed(c.second_time, "b"));
    auto request = once(events);
    // A second pass is asked for so that a lost tail wait shows: the text would then be typed
    // again and the count below would exceed one.
    request.replay_count = 2;
    request.duration_ms = c.duration;
    EXPECT_EQ(play_request(request), kStopped) << c.what;
    EXPECT_EQ(desk.of("type_text").size(), 1u) << c.what << ": played without its wait";
    ASSERT_EQ(desk.of("wait").size(), 5u) << c.what;
    for (const auto& call : desk.of("wait")) {
      // All slices of one wait share its step id, and each is a full 50 ms because the end is
      // still far off.
      EXPECT_EQ(call.step_id, c.wait_step) << c.what;
      EXPECT_EQ(call.args["ms"], 50) << c.what;
    }
  }
}

TEST_F(ReplayTest, AnUnknownModeIsRefusedAndPlaysNothing) {
  // Modes are compared exactly, including upper and lower case. An empty mode is refused, although
  // a missing one is accepted as a loop.
  for (const char* mode : {"once", "Fixed", "", "LOOP"}) {
    auto request = once({typed(0, "x")});
    request.replay_mode = mode;
    EXPECT_EQ(mode_error(request), "replay_mode_invalid") << mode;
    EXPECT_EQ(play_request(request), (ReplayOutcome{"failed", std::nullopt, "replay_mode_invalid"})) << mode;
  }
  // The check comes before any playing, so not even a focus or a wait was tried.
  EXPECT_TRUE(desk.calls.empty());
  for (std::optional<std::string> mode : {std::optional<std::string>("fixed"), std::optional<std::string>("loop"),
                                          std::optional<std::string>()}) {
    auto request = once({});
    request.replay_mode = mode;
    EXPECT_EQ(mode_error(request), std::nullopt);
  }
}

// A modifier press sends nothing by itself. It is remembered and put around each later key press
// until its own release, which is why replay-0, replay-1 and replay-4 make no calls.
TEST_F(ReplayTest, HeldModifiersWrapEachPressInPressingOrder) {
  auto shift = key("key.down", 0, "ShiftLeft", 160);
  auto ctrl = key("key.down", 0, "ControlLeft", 162);
  auto a = key("key.down", 0, "KeyA", 65);
  auto a_up = key("key.up", 0, "KeyA", 65);
  auto shift_up = key("key.up", 0, "ShiftLeft", 160);
  auto b = key("key.down", 0, "KeyB", 66);
  auto b_up = key("key.up", 0, "KeyB", 66);
  ASSERT_EQ(play_request(once({shift, ctrl, a, a_up, shift_up, b, b_up})), kCompleted);
  std::vector<std::string> seen;
  for (const auto& call : desk.calls) seen.push_back(call.tool + ":" + call.step_id.value_or("-"));
  // Shift is recorded before Ctrl, yet Ctrl goes down first and Shift comes up first, so the order
  // does not follow the recording. Both are up again before replay-3 releases A, and after the
  // Shift release only Ctrl surrounds B.
  EXPECT_EQ(seen, (std::vector<std::string>{"key_down:replay-2-mod-down-ctrl", "key_down:replay-2-mod-down-shift",
                                            "key_down:replay-2", "key_up:replay-2-mod-up-shift",
                                            "key_up:replay-2-mod-up-ctrl", "key_up:replay-3",
                                            "key_down:replay-5-mod-down-ctrl", "key_down:replay-5",
                                            "key_up:replay-5-mod-up-ctrl", "key_up:replay-6"}));
  // The recorded left Control, 162, is sent as the general Control key, 17, while its code still
  // names the left one.
  EXPECT_EQ(desk.calls[0].args, (json{{"key", "Control"}, {"code", "ControlLeft"}, {"vk_code", 17}}));
}

TEST_F(ReplayTest, AModifierThatFailsReleasesThoseDownAndSkipsTheKey) {
  desk.on_call = [](const Call& call) -> std::optional<std::string> {
    // Ctrl is already down when Shift fails, which leaves one modifier to clean up.
    if (call.step_id == "replay-2-mod-down-shift") return "INPUT_FAILED";
    return std::nullopt;
  };
  auto request = once({key("key.down", 0, "ControlLeft", 162), key("key.down", 0, "ShiftLeft", 160),
                       key("key.down", 0, "KeyA", 65)});
  EXPECT_EQ(play_request(request), (ReplayOutcome{"failed", std::nullopt, "INPUT_FAILED"}));
  std::vector<std::string> seen;
  for (const auto& call : desk.calls) seen.push_back(call.tool + ":" + call.step_id.value_or("-"));
  // Only Ctrl is released: Shift never went down, and A was not pressed because it would have
  // arrived without its full combination.
  EXPECT_EQ(seen, (std::vector<std::string>{"key_down:replay-2-mod-down-ctrl", "key_down:replay-2-mod-down-shift",
                                            "key_up:replay-2-mod-up-ctrl"}));
  // The failure is reported as a warning and carries the tool's own error code, the same one the
  // outcome returns.
  EXPECT_EQ(desk.records.back()["warn"], true);
  EXPECT_EQ(desk.records.back()["payload"]["error_code"], "INPUT_FAILED");
}

TEST_F(ReplayTest, KeysLeftDownAreReleasedNewestFirstOnEveryWayOut) {
  struct Case {
    const char* exit;
    // Gets the desk as an argument, so the hooks in the table need no captures.
    std::function<std::optional<std::string>(Desk&, const Call&)> on_call;
    ReplayOutcome outcome;
  } cases[] = {
      {"completed", nullptr, kCompleted},
      {"a failed click",
       [](Desk&, const Call& call) -> std::optional<std::string> {
         return call.tool == "click" ? std::optional<std::string>("CLICK_FAILED") : std::nullopt;
       },
       {"failed", std::nullopt, "CLICK_FAILED"}},
      {"stopped during the wait",
       [](Desk& desk, const Call& call) -> std::optional<std::string> {
         if (call.tool == "wait") desk.stop.request_stop();
         return std::nullopt;
       },
       kStopped},
      {"a click tool that throws",
       [](Desk&, const Call& call) -> std::optional<std::string> {
         // The exception does not leave the registry: it comes back as a failed call with the
         // exception's text after the code, so the release of the held keys still runs.
         if (call.tool == "click") throw std::runtime_error("gone");
         return std::nullopt;
       },
       {"failed", std::nullopt, "TOOL_INTERNAL_ERROR: gone"}},
  };
  for (const auto& c : cases) {
    desk.calls.clear();
    desk.stop = std::stop_source();
    // A case without a hook yields an empty function, which the fake tool skips. Wrapping the null
    // one in a lambda would throw when the first tool is called.
    desk.on_call = c.on_call ? [&](const Call& call) { return c.on_call(desk, call); }
                             : std::function<std::optional<std::string>(const Call&)>();
    // A, then B, the same B again (one held key), then a click after a gap.
    auto request = once({key("key.down", 0, "KeyA", 65), key("key.down", 0, "KeyB", 66), key("key.down", 0, "KeyB", 66),
                         mouse("mouse.click", 100, 5, 5)});
    EXPECT_EQ(play_request(request), c.outcome) << c.exit;
    std::vector<json> releases;
    for (const auto& call : desk.of("key_up")) {
      // Releases made on the way out belong to no event and carry no step id, which tells them
      // from a recorded key.up.
      EXPECT_EQ(call.step_id, std::nullopt) << c.exit;
      releases.push_back(call.args["vk_code"]);
    }
    // B went down last and comes up first. Its second press added no second entry, so there are
    // two releases and not three.
    EXPECT_EQ(releases, (std::vector<json>{66, 65})) << c.exit;
    // The repeated press of B is still sent to the tool; only the list of held keys leaves it out.
    EXPECT_EQ(desk.of("key_down").size(), 3u) << c.exit;
  }
}

// A key event as the pages may send it: any of key, code and data.vk_code.
RecordedEvent named_key(std::string_view type, std::optional<std::string> key_text, std::optional<std::string> code,
                        json vk) {
  RecordedEvent event;
  event.event_type = type;
  event.key = std::move(key_text);
  event.code = std::move(code);
  // A null vk leaves data without the field, so the key must be found by its code or its text.
  if (!vk.is_null()) event.data = {{"vk_code", vk}};
  return event;
}

// The replay has to work out the same key as the tool does, or a key would stay down under a
// number nobody releases. A vk_code wins over the code, and the code over nothing but the text.
TEST_F(ReplayTest, TheKeyReleasedIsTheKeyTheToolPressed) {
  struct Case {
    const char* what;
    std::vector<RecordedEvent> events;
    // Each key_up as "<step id>:<vk_code>".
    std::vector<std::string> releases;
  } cases[] = {
      {"vk_code names B and code names A: both pressed, both released",
       {named_key("key.down", std::nullopt, "vk_41", 66), named_key("key.down", std::nullopt, "vk_41", nullptr)},
       {"-:65", "-:66"}},
      {"released by another name of the same key",
       {named_key("key.down", std::nullopt, "KeyA", nullptr), named_key("key.up", "a", std::nullopt, nullptr)},
       {"replay-1:65"}},
      {"a vk_code beyond 16 bits presses its low 16 bits",
       {named_key("key.down", std::nullopt, std::nullopt, 65601), named_key("key.up", std::nullopt, std::nullopt, 65)},
       {"replay-1:65"}},
      {"a key pressed twice by two names is held once",
       {named_key("key.down", "Enter", std::nullopt, nullptr), named_key("key.down", std::nullopt, "vk_0d", nullptr)},
       {"-:13"}},
  };
  for (const auto& c : cases) {
    desk.calls.clear();
    ASSERT_EQ(play_request(once(c.events)), kCompleted) << c.what;
    std::vector<std::string> releases;
    for (const auto& call : desk.of("key_up"))
      releases.push_back(call.step_id.value_or("-") + ":" + call.args["vk_code"].dump());
    // In the first case the vk_code 66 presses B, then "vk_41", hex for 65, presses A, so 65 is
    // released first. In the third, 65601 is 65536 + 65 and leaves 65 in its low 16 bits. Entries
    // starting with a dash are releases at the end.
    EXPECT_EQ(releases, c.releases) << c.what;
  }
}

TEST_F(ReplayTest, AKeyEventThatNamesNoKeyIsSkippedWithoutAToolCall) {
  struct Case {
    const char* what;
    json data;
  } cases[] = {
      {"a null vk_code", {{"vk_code", nullptr}}},
      {"a vk_code given as text", {{"vk_code", "65"}}},
      {"a negative vk_code", {{"vk_code", -1}}},
      {"a fractional vk_code", {{"vk_code", 65.5}}},
      {"no data at all", nullptr},
  };
  for (const auto& c : cases) {
    // Press and release are both tried, since a release that names no key must not reach the tool
    // either.
    for (const char* type : {"key.down", "key.up"}) {
      desk.calls.clear();
      desk.records.clear();
      RecordedEvent event;
      event.event_type = type;
      event.code = "";
      event.data = c.data;
      ASSERT_EQ(play_request(once({event})), kCompleted) << c.what << " " << type;
      EXPECT_TRUE(desk.calls.empty()) << c.what << " " << type << ": " << desk.calls.front().args;
      // One record is the start and the other the step: a skipped event is still reported.
      ASSERT_EQ(desk.records.size(), 2u) << c.what << " " << type;
      EXPECT_EQ(desk.records[1]["payload"]["status"], "skipped") << c.what << " " << type;
      // The same error code serves events that name no key, so it does not prove that a modifier
      // was involved.
      EXPECT_EQ(desk.records[1]["payload"]["error_code"], "modifier_only_ignored") << c.what << " " << type;
    }
  }
}

TEST_F(ReplayTest, AStopDuringALongToolCallEndsTheReplayAbortedAndReleasesTheKeys) {
  struct Case {
    const char* what;
    std::string tool;
    std::vector<RecordedEvent> events;
  } cases[] = {
      {"a drag", "mouse_drag",
       {mouse("mouse.down", 10, 1, 1), mouse("mouse.move", 10, 2, 2), mouse("mouse.click", 10, 3, 3)}},
      {"a long text", "type_text", {typed(10, std::string(5000, 'x'))}},
  };
  for (auto& c : cases) {
    desk.calls.clear();
    desk.records.clear();
    desk.stop = std::stop_source();
    // The tool sees the stop come while it runs and cuts itself short, as the real ones do.
    desk.on_call = [&](const Call& call) -> std::optional<std::string> {
      if (call.tool != c.tool) return std::nullopt;
      // A default token has no stop source behind it, so this tells a tool that got no token from
      // one whose stop was not raised yet.
      EXPECT_TRUE(call.stop.stop_possible()) << c.what << ": the tool was not handed the replay's stop";
      desk.stop.request_stop();
      // Reads the tool's own token after raising the stop on the desk's source, which proves that
      // the two belong together.
      return call.stop.stop_requested() ? std::optional<std::string>("CANCELLED") : std::nullopt;
    };
    // A is pressed and never released by the recording, so the key_up seen later can only come
    // from the clean-up.
    std::vector<RecordedEvent> events{key("key.down", 0, "KeyA", 65)};
    events.insert(events.end(), c.events.begin(), c.events.end());
    events.push_back(typed(20, "after"));
    // The tool did fail, but since a stop was requested the outcome is the user's stop and not an
    // error.
    EXPECT_EQ(play_request(once(events)), kStopped) << c.what;
    EXPECT_EQ(desk.of(c.tool).size(), 1u) << c.what;
    EXPECT_EQ(desk.of("key_up").size(), 1u) << c.what << ": the key held before the stop is released";
    // The start record has no status or error code, so defaults are read for it. A call cut short
    // by the stop must not be reported as a failed step.
    for (const auto& record : desk.records) {
      EXPECT_NE(record["payload"].value("status", ""), "failed") << c.what << ": " << record;
      EXPECT_NE(record["payload"].value("error_code", json()), "CANCELLED") << c.what << ": " << record;
    }
    for (const auto& call : desk.of("type_text")) EXPECT_NE(call.args["text"], "after") << c.what;
  }
}

TEST_F(ReplayTest, AStopTakenWhileAClickIsOnItsWayToThePressKeepsThePressInButLetsGoOfTheHeldKey) {
  // The click's press goes through the input gate as the real tools' input does, once the stop is
  // taken: the replay's thread lost the processor between its last look at the stop and the press.
  std::optional<bool> pressed, released;
  desk.on_call = [&](const Call& call) -> std::optional<std::string> {
    if (call.tool != "click") return std::nullopt;
    // The stop is raised inside the gate, so input asked for after this line comes after the stop,
    // as it does for a thread that was held up just before its press.
    platform::take_input_stop([&] { desk.stop.request_stop(); });
    // The first argument tells a press from a release: after a stop the gate turns away the false
    // one and lets the true one through, so keys can still be let go.
    pressed = platform::send_unless_input_stopped(false, [] {});
    released = platform::send_unless_input_stopped(true, [] {});
    // A press turned away looks like a failed click to the replay, which must nevertheless end as
    // stopped.
    return *pressed ? std::nullopt : std::optional<std::string>("SEND_INPUT_FAILED");
  };
  const std::vector<RecordedEvent> events{key("key.down", 0, "KeyA", 65), mouse("mouse.down", 10, 1, 1),
                                          mouse("mouse.click", 10, 1, 1), typed(20, "after")};
  EXPECT_EQ(play_request(once(events)), kStopped);
  ASSERT_TRUE(pressed && released);
  EXPECT_FALSE(*pressed) << "the replay's thread is not bound to its stop";
  EXPECT_TRUE(*released);
  EXPECT_EQ(desk.of("key_up").size(), 1u) << "the key held before the stop is released";
  for (const auto& record : desk.records) EXPECT_NE(record["payload"].value("status", ""), "failed") << record;
  // This runs on the same thread as the replay did, so it would fail here if that thread were
  // still bound to the raised stop.
  EXPECT_TRUE(platform::send_unless_input_stopped(false, [] {})) << "the replay's stop outlived the replay";
}

TEST_F(ReplayTest, APressMovesAndReleaseBecomeOneDragWithoutRepeatedPoints) {
  auto down = mouse("mouse.down", 0, 10, 10);
  // The button is set only on the press; the release has none, so the drag must take it from the
  // press.
  down.button = "right";
  // The two moves at (10, 10) repeat the starting point and are dropped, and the release point is
  // added as the last one of the path.
  auto request = once({down, mouse("mouse.move", 0, 10, 10), mouse("mouse.move", 0, 10, 10),
                       mouse("mouse.move", 0, 20, 20), mouse("mouse.click", 0, 30, 30)});
  ASSERT_EQ(play_request(request), kCompleted);
  ASSERT_EQ(desk.tools_called(), std::vector<std::string>{"mouse_drag"});
  // The drag is sent when the button is released and so runs under the release's step id.
  EXPECT_EQ(desk.calls[0].step_id, "replay-4");
  // With neither a window of its own nor a target, the event yields a window of hwnd 0 and pid 0.
  EXPECT_EQ(desk.calls[0].args, (json{{"window", {{"hwnd", 0}, {"pid", 0}}},
                                      {"from_x", 10},
                                      {"from_y", 10},
                                      {"to_x", 30},
                                      {"to_y", 30},
                                      {"points", {{{"x", 20}, {"y", 20}}, {{"x", 30}, {"y", 30}}}},
                                      {"button", "right"}}));
  // The press is reported buffered, the moves not at all, the drag executed.
  std::vector<std::string> steps;
  for (const auto& record : desk.records)
    if (record["event"] == "recording.replay_step")
      steps.push_back(record["step"].get<std::string>() + ":" + record["payload"]["status"].get<std::string>());
  EXPECT_EQ(steps, (std::vector<std::string>{"replay-0:buffered", "replay-4:executed"}));
}

TEST_F(ReplayTest, PressesReleasesAndMovesWithoutADrag) {
  RecordedEvent bare;
  bare.event_type = "mouse.click";
  RecordedEvent wheel = mouse("mouse.wheel", 0, 1, 1);
  // A press replaced by a second one, then released without moves: one click with the press's button.
  auto first = mouse("mouse.down", 0, 1, 1);
  auto second = mouse("mouse.down", 0, 2, 2);
  second.button = "middle";
  RecordedEvent near_centre = mouse("mouse.move", 0, 0, 0);
  // In a client area of 800 x 600 the centre is (400, 300), so this point lies 10 to the right and
  // 10 above it.
  near_centre.coords = RecordedCoords{410, 290, 0, 0};
  near_centre.data = {{"client_width", 800}, {"client_height", 600}};
  RecordedEvent far = near_centre;
  // Now 200 to the right of the centre, too far to count as a move around it.
  far.coords->window_x = 600;
  RecordingReplayRequest request = once({first, second, mouse("mouse.click", 0, 7, 8), bare, wheel, near_centre, far});
  request.window_rect_start = RecordingWindowRect{100, 200, 800, 600};
  ASSERT_EQ(play_request(request), kCompleted);
  ASSERT_EQ(desk.tools_called(), (std::vector<std::string>{"click", "mouse_move", "mouse_move"}));
  // The second press replaced the first, so its middle button is used, while the position is that
  // of the release, (7, 8), and not of the press.
  EXPECT_EQ(desk.calls[0].args["button"], "middle");
  EXPECT_EQ(desk.calls[0].args["x"], 7);
  // A move close to the centre is sent as a relative step: 410 - 400 = 10 and 290 - 300 = -10.
  EXPECT_EQ(desk.calls[1].args, (json{{"window", {{"hwnd", 0}, {"pid", 0}}}, {"dx", 10}, {"dy", -10}, {"relative", true}}));
  // The far move goes to an absolute point, placed by the start rectangle at its own size: 100 +
  // 600 = 700 and 200 + 290 = 490.
  EXPECT_EQ(desk.calls[2].args["x"], 700);
  EXPECT_EQ(desk.calls[2].args["y"], 490);
  std::vector<std::string> skipped;
  for (const auto& record : desk.records)
    if (record["payload"].value("status", "") == "skipped")
      skipped.push_back(record["payload"]["event_type"].get<std::string>() + ":" +
                        record["payload"]["error_code"].dump());
  // The codes are compared as JSON text, so a string shows in quotes and a missing code as null:
  // an event of an unknown type is skipped without a reason.
  EXPECT_EQ(skipped, (std::vector<std::string>{R"(mouse.click:"missing_coords")", "mouse.wheel:null"}));
}

// Replaces the whole of data, so it suits events that keep nothing there, such as text, but would
// drop a key's vk_code. The blanks around the exe check that it reaches the selector trimmed.
RecordedEvent in_window(RecordedEvent event, std::uint64_t hwnd, std::uint32_t pid) {
  event.data = {{"window_hwnd", hwnd}, {"window_pid", pid}, {"window_exe", "  notes.exe "}};
  return event;
}

// The selector is compared as text, and its fields come out in alphabetical order. Each focus call
// must have a step id, as it is read without a check.
std::vector<std::string> focus_steps(const Desk& desk) {
  std::vector<std::string> steps;
  for (const auto& call : desk.of("focus_window"))
    steps.push_back(*call.step_id + ":" + call.args["window"].dump());
  return steps;
}

TEST_F(ReplayTest, FocusesAWindowOnlyWhenItIsNotTheOneInFront) {
  // Both windows share a pid, so only the hwnd tells which of them is in front.
  desk.desktop.add(5, {.pid = 6, .rect = {0, 0, 100, 100}, .client = {0, 0, 100, 100}});
  desk.desktop.add(9, {.pid = 6, .rect = {0, 0, 100, 100}, .client = {0, 0, 100, 100}});
  struct Case {
    const char* what;
    std::function<void(const Call&)> meanwhile;
    std::vector<std::string> focused;
  } cases[] = {
      {"the remembered window stays in front", nullptr,
       {R"(replay-focus:{"hwnd":5,"pid":6})", R"(replay-focus-2:{"exe":"notes.exe","hwnd":9,"pid":6})",
        R"(replay-focus-3:{"exe":"notes.exe","hwnd":5,"pid":6})"}},
      {"the user brings another window to the front after the first event",
       [this](const Call& call) {
         if (call.tool == "type_text" && call.args["text"] == "a") desk.desktop.set_foreground(9);
       },
       {R"(replay-focus:{"hwnd":5,"pid":6})", R"(replay-focus-1:{"exe":"notes.exe","hwnd":5,"pid":6})",
        R"(replay-focus-2:{"exe":"notes.exe","hwnd":9,"pid":6})",
        R"(replay-focus-3:{"exe":"notes.exe","hwnd":5,"pid":6})"}},
  };
  for (const auto& c : cases) {
    desk.calls.clear();
    desk.records.clear();
    // The previous case left window 5 in front; without this the next one would not start from a
    // desktop where the target still has to be focused.
    desk.desktop.set_foreground(0);
    desk.on_call = [&](const Call& call) -> std::optional<std::string> {
      if (c.meanwhile) c.meanwhile(call);
      return std::nullopt;
    };
    auto request = once({in_window(typed(0, "a"), 5, 6), in_window(typed(0, "b"), 5, 6),
                         in_window(typed(0, "c"), 9, 6), in_window(typed(0, "d"), 5, 6)});
    // The target causes the first focus, whose step id has no event number and whose selector has
    // no exe.
    request.target_hwnd = 5;
    request.target_pid = 6;
    ASSERT_EQ(play_request(request), kCompleted) << c.what;
    // In the first case "a" and "b" find window 5 in front and need no focus. In the second,
    // window 9 came up after "a", so "b" focuses 5 again: the replay looks at the desktop and does
    // not trust its last focus.
    EXPECT_EQ(focus_steps(desk), c.focused) << c.what;
    EXPECT_EQ(desk.tools_called().front(), "focus_window") << c.what;
    EXPECT_EQ(desk.records.front()["event"], "recording.replay_start") << c.what;
  }
}

TEST_F(ReplayTest, FocusRetriesAMissingWindowThenFallsBackOrFails) {
  struct Case {
    const char* what;
    const char* error;
    // The request's target window, tried in place of the event's own when that one cannot be
    // focused.
    std::optional<std::uint64_t> target;
    // A missing window gets one try and 20 more, each after 100 ms in two slices: 21 calls, 40
    // slices. A refused selector would be refused again, so it is not retried.
    std::size_t calls, retry_slices;
    ReplayOutcome outcome;
  } cases[] = {
      {"missing, no stand-in", "WINDOW_NOT_FOUND", std::nullopt, 21, 40,
       {"failed", std::nullopt, "WINDOW_NOT_FOUND"}},
      {"refused at once, no stand-in", "INVALID_WINDOW_SPEC", std::nullopt, 1, 0,
       {"failed", std::nullopt, "INVALID_WINDOW_SPEC"}},
      {"refused at once, the target stands in", "INVALID_WINDOW_SPEC", 7, 2, 0, kCompleted},
  };
  for (const auto& c : cases) {
    desk.calls.clear();
    desk.records.clear();
    desk.on_call = [&](const Call& call) -> std::optional<std::string> {
      // The retries reuse this exact id and so keep failing, while the fallback's longer id does
      // not match and succeeds.
      if (call.tool == "focus_window" && call.step_id == "replay-focus-0") return c.error;
      return std::nullopt;
    };
    auto request = once({in_window(typed(0, "a"), 5, 6)});
    if (c.target) {
      request.target_hwnd = c.target;
      request.target_pid = 6;
    }
    EXPECT_EQ(play_request(request), c.outcome) << c.what;
    std::size_t calls = 0;
    // The prefix takes in the fallback, which gives the third case its two calls, but not the
    // initial focus, whose id ends without a number.
    for (const auto& call : desk.of("focus_window"))
      if (call.step_id->starts_with("replay-focus-0")) ++calls;
    EXPECT_EQ(calls, c.calls) << c.what;
    std::size_t slices = 0;
    for (const auto& call : desk.of("wait")) {
      EXPECT_TRUE(call.step_id->starts_with("replay-focus-0-retry-wait-")) << *call.step_id;
      EXPECT_EQ(call.args["ms"], 50) << c.what;
      ++slices;
    }
    EXPECT_EQ(slices, c.retry_slices) << c.what;
    // A text whose window could not be focused is not typed, since it would land in whatever
    // window is in front.
    EXPECT_EQ(desk.of("type_text").size(), c.outcome == kCompleted ? 1u : 0u) << c.what;
    if (c.outcome != kCompleted) {
      // The failure is reported under the event's step id and not under that of the focus call.
      EXPECT_EQ(desk.records.back()["step"], "replay-0") << c.what;
      EXPECT_EQ(desk.records.back()["warn"], true) << c.what;
    }
  }
  EXPECT_EQ(focus_steps(desk).back(), R"(replay-focus-0-fallback:{"hwnd":7,"pid":6})");
}

TEST_F(ReplayTest, AStopDuringFocusRetriesEndsThemWithinOneSlice) {
  desk.on_call = [this](const Call& call) -> std::optional<std::string> {
    // Retry waits are numbered from 0. Two slices of wait 0 follow the first try, then comes the
    // second try, and the stop is raised in the first slice of wait 1: two focus calls and three
    // waits.
    if (call.tool == "wait" && *call.step_id == "replay-focus-0-retry-wait-1") desk.stop.request_stop();
    return call.tool == "focus_window" ? std::optional<std::string>("WINDOW_NOT_FOUND") : std::nullopt;
  };
  EXPECT_EQ(play_request(once({in_window(typed(0, "a"), 5, 6)})), kStopped);
  EXPECT_EQ(desk.of("focus_window").size(), 2u);
  EXPECT_EQ(desk.of("wait").size(), 3u);
  EXPECT_TRUE(desk.of("type_text").empty());
}

TEST_F(ReplayTest, MouseToolsActInTheEventsWindowElseTheTarget) {
  // The window's frame and client area coincide, and no recorded size or start rectangle is given,
  // so (10, 10) is only shifted by the window's corner to (310, 410).
  desk.desktop.add(5, {.pid = 6, .rect = {300, 400, 700, 700}, .client = {300, 400, 700, 700}});
  auto own = mouse("mouse.click", 0, 1, 1);
  own.coords = RecordedCoords{10, 10, 1, 1};
  // The blanks around the class must be gone in the selector that the tool gets.
  own.data = {{"window_hwnd", 5}, {"window_pid", 6}, {"window_class", " Notes "}};
  auto bare = mouse("mouse.click", 0, 1, 1);
  bare.coords = RecordedCoords{10, 10, 1, 1};
  auto request = once({own, bare});
  request.target_hwnd = 5;
  request.target_pid = 6;
  ASSERT_EQ(play_request(request), kCompleted);
  const auto clicks = desk.of("click");
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].args, (json{{"window", {{"hwnd", 5}, {"pid", 6}, {"class", "Notes"}}},
                                  {"x", 310}, {"y", 410}, {"button", "left"}}));
  // The event names no window, so the selector holds just the target's hwnd and pid, with no
  // class.
  EXPECT_EQ(clicks[1].args["window"], (json{{"hwnd", 5}, {"pid", 6}}));
  EXPECT_EQ(clicks[1].args["x"], 310) << "the target's live frame places a point of no window of its own";
}

TEST_F(ReplayTest, FocusAndStepFailuresAreLogged) {
  // Three failures in one run: the initial focus, the event's own focus and the typing. The first
  // two do not end the replay, because the fallback to the target has another step id and
  // succeeds, so the text is still tried.
  desk.on_call = [](const Call& call) -> std::optional<std::string> {
    if (call.tool == "focus_window" && call.step_id == "replay-focus") return "INVALID_WINDOW_SPEC";
    if (call.tool == "focus_window" && call.step_id == "replay-focus-0") return "ACCESS_DENIED";
    if (call.tool == "type_text") return "TYPE_FAILED";
    return std::nullopt;
  };
  auto request = once({in_window(typed(0, "a"), 9, 6)});
  request.session_id = "s";
  request.target_hwnd = 5;
  request.target_pid = 6;
  ReplayOutcome outcome;
  const auto events = velto::testing::logged_events([&] { outcome = play_request(request); });
  // Only the typing error decides the outcome; the focus errors before it are found in the log
  // alone.
  EXPECT_EQ(outcome, (ReplayOutcome{"failed", std::nullopt, "TYPE_FAILED"}));
  std::vector<json> ours;
  for (const auto& event : events) {
    // Keeps the replay's own entries, as other code may log during the run too.
    if (!event["fields"].value("event", "").starts_with("recording_replay_")) continue;
    // Parsing the text again gives plain json, in which the order of the fields does not count for
    // the comparison.
    auto fields = json::parse(event["fields"].dump());
    fields["level"] = event["level"];
    ours.push_back(fields);
  }
  // The initial focus is logged at INFO even when it failed, with a success flag, while the other
  // two are warnings. ACCESS_DENIED is logged although the fallback then worked.
  EXPECT_EQ(ours, (std::vector<json>{
                      {{"level", "INFO"}, {"event", "recording_replay_initial_focus"}, {"session_id", "s"},
                       {"run_id", 2000000}, {"target_hwnd", 5}, {"target_pid", 6}, {"success", false},
                       {"error_code", "INVALID_WINDOW_SPEC"}, {"result", json::object()},
                       {"message", "recording replay initial focus attempt finished"}},
                      {{"level", "WARN"}, {"event", "recording_replay_focus_failed"}, {"session_id", "s"},
                       {"run_id", 2000000}, {"index", 0}, {"event_type", "text.input"}, {"error_code", "ACCESS_DENIED"},
                       {"message", "recording replay focus failed"}},
                      {{"level", "WARN"}, {"event", "recording_replay_step_failed"}, {"session_id", "s"},
                       {"run_id", 2000000}, {"index", 0}, {"event_type", "text.input"}, {"error_code", "TYPE_FAILED"},
                       {"message", "recording replay step failed"}},
                  }));
}

}  // namespace
}  // namespace velto::recording::replay
