// The mouse tools (click, mouse_move, mouse_drag) without a display: the order of their argument
// checks and the codes, coordinates refused outside the signed 32-bit range, which selector the
// foreground check gets, results, and the button released when a drag fails part-way.
#include <gtest/gtest.h>

#include <thread>

#include "platform/input_lock.h"

#include "tools/builtins/click_tool.h"
#include "tools/builtins/mouse_drag_tool.h"
#include "tools/builtins/mouse_move_tool.h"
#include "tools/builtins/pointer_arguments.h"
#include "tools/fake_input.h"

namespace velto::tools {
namespace {

using click_controller::ClickError;
using nlohmann::json;
using testing::CursorMove;
using testing::FakeGuard;
using testing::FakeInput;
using testing::MouseEventCall;
using window_guard::WindowGuardError;

// Adding 100 to this gives a number whose low 32 bits are exactly 100. A conversion that wrapped
// would turn it into a believable coordinate, so these rows tell a refusal from a silent wrap.
constexpr std::int64_t kTwoTo32 = 4294967296LL;

struct Click {
  std::int32_t x, y;
  MouseButton button;
};

// Stands in for the real click and keeps the clicks it was asked for. The list is mutable because
// click() is const in the interface, and the tests read it afterwards through their own shared
// pointer.
class FakeAdapter : public click_controller::ClickAdapter {
 public:
  std::optional<ClickError> error;
  mutable std::vector<Click> clicks;
  std::expected<void, ClickError> click(std::int32_t x, std::int32_t y, MouseButton button) const override {
    // Recorded before the error is looked at, so a click that fails still counts as attempted.
    clicks.push_back({x, y, button});
    if (error) return std::unexpected(*error);
    return {};
  }
};

// Builds a selector that names a window by exe alone and leaves the other fields at their
// defaults.
window_guard::WindowGuardSpec selector_of(std::string exe) {
  window_guard::WindowGuardSpec spec;
  spec.exe = std::move(exe);
  return spec;
}

// One refused call: the reason printed on failure, the arguments and the expected code. The click,
// move and drag tables share it.
struct Refusal {
  const char* why;
  json args;
  const char* code;
};

// The window argument is checked first, then x, then y, and the first failure decides the code.
// With both coordinates missing the answer is therefore MISSING_X. A value of the wrong type or
// outside the range gets the same code as a missing one.
TEST(ClickToolTest, RefusesInStepOrderAndSendsNothing) {
  const Refusal cases[] = {
      {"no arguments", json::object(), "MISSING_WINDOW"},
      {"x and y without window", {{"x", 1}, {"y", 2}}, "MISSING_WINDOW"},
      {"window null", {{"window", nullptr}, {"x", 1}, {"y", 2}}, "MISSING_WINDOW"},
      {"window a string", {{"window", "w"}, {"x", 1}, {"y", 2}}, "MISSING_WINDOW"},
      {"window a list", {{"window", json::array()}, {"x", 1}, {"y", 2}}, "MISSING_WINDOW"},
      {"arguments a list", json::array({1, 2}), "MISSING_WINDOW"},
      {"both coordinates missing", {{"window", json::object()}}, "MISSING_X"},
      {"y missing", {{"window", json::object()}, {"x", 1}}, "MISSING_Y"},
      {"x written with a fraction", {{"window", json::object()}, {"x", 100.0}, {"y", 1}}, "MISSING_X"},
      {"x a string", {{"window", json::object()}, {"x", "100"}, {"y", 1}}, "MISSING_X"},
      {"x above the signed 64-bit range", {{"window", json::object()}, {"x", 18446744073709551615ULL}, {"y", 1}}, "MISSING_X"},
      {"x beyond 32 bits is refused, not wrapped", {{"window", json::object()}, {"x", kTwoTo32 + 100}, {"y", 1}}, "MISSING_X"},
      {"y below the 32-bit range", {{"window", json::object()}, {"x", 1}, {"y", -2147483649LL}}, "MISSING_Y"},
  };
  for (const auto& c : cases) {
    auto adapter = std::make_shared<FakeAdapter>();
    auto guard = std::make_shared<FakeGuard>();
    ToolContext context;
    // A selector that would need checking is set on purpose: with it in place, an empty
    // guard->asked proves that the arguments are refused before the guard is consulted.
    context.window = selector_of("app");
    const auto result = ClickTool(adapter, guard).execute(context, c.args);
    EXPECT_EQ(result.error_code, c.code) << c.why;
    EXPECT_EQ(result.data, json::object()) << c.why;
    EXPECT_TRUE(adapter->clicks.empty()) << c.why;
    EXPECT_TRUE(guard->asked.empty()) << c.why;
  }
}

// Only the exact lower-case names choose another button. "Right" with a capital, " right" with a
// blank in front and the number 1 all fall back to the left button without an error.
TEST(ClickToolTest, ClicksWithTheButtonByExactName) {
  struct Case {
    json button;
    MouseButton expected;
    const char* name;
  } cases[] = {
      {nullptr, MouseButton::left, "Left"},     {"right", MouseButton::right, "Right"},
      {"middle", MouseButton::middle, "Middle"}, {"Right", MouseButton::left, "Left"},
      {" right", MouseButton::left, "Left"},    {1, MouseButton::left, "Left"},
  };
  for (const auto& c : cases) {
    auto adapter = std::make_shared<FakeAdapter>();
    // A negative x and the largest signed 32-bit y are both valid coordinates, so the range check
    // must accept its own upper edge.
    json args{{"window", {{"hwnd", 0}, {"pid", 1234}}}, {"x", -5}, {"y", 2147483647}};
    // The null row means the argument is left out altogether, not that a null is passed.
    if (!c.button.is_null()) args["button"] = c.button;
    const auto result = ClickTool(adapter, std::make_shared<FakeGuard>()).execute({}, args);
    ASSERT_TRUE(result.success) << c.button;
    EXPECT_EQ(result.data, (json{{"button", c.name}, {"status", "clicked"}, {"x", -5}, {"y", 2147483647}}));
    ASSERT_EQ(adapter->clicks.size(), 1u);
    EXPECT_EQ(adapter->clicks[0].x, -5);
    EXPECT_EQ(adapter->clicks[0].button, c.expected) << c.button;
  }
  auto adapter = std::make_shared<FakeAdapter>();
  const auto result =
      ClickTool(adapter, std::make_shared<FakeGuard>()).execute({}, json{{"window", json::object()}, {"x", 10}, {"y", 20}});
  // Comparing the text also pins that the coordinates come out as plain integers and that no
  // further field is present.
  EXPECT_EQ(result.data.dump(), R"({"button":"Left","status":"clicked","x":10,"y":20})");
}

// A selector counts as soon as one naming field is set. An exe made only of blanks does not count,
// and the no-break space and the ideographic space are blanks here too. An empty class or title
// does count, so being set matters there, not the content.
TEST(ClickToolTest, ChecksTheContextSelectorOnlyWhenItNamesSomething) {
  struct Case {
    const char* why;
    std::optional<window_guard::WindowGuardSpec> selector;
    bool checked;
  } cases[] = {
      {"no selector", std::nullopt, false},
      {"exe of blanks only", selector_of(" \t\u00A0\u3000"), false},
      {"cache fields do not count", window_guard::WindowGuardSpec{.cache_hwnd = 5, .cache_pid = 6}, false},
      {"an empty class names something", window_guard::WindowGuardSpec{.class_name = ""}, true},
      {"an empty title names something", window_guard::WindowGuardSpec{.title = ""}, true},
      {"an exe", selector_of("app.exe"), true},
      {"a pid", window_guard::WindowGuardSpec{.pid = 7}, true},
  };
  for (const auto& c : cases) {
    auto guard = std::make_shared<FakeGuard>();
    ToolContext context;
    context.window = c.selector;
    ClickTool(std::make_shared<FakeAdapter>(), guard).execute(context, json{{"window", json::object()}, {"x", 1}, {"y", 1}});
    // Expecting exactly one question also rules out a second check within the same click.
    EXPECT_EQ(guard->asked.size(), c.checked ? 1u : 0u) << c.why;
  }
}

// A run's click names the window its point must fall in: the window there is looked at as part of
// the click, and another thread's input waits until the click is through.
TEST(ClickToolTest, ClicksOnlyWhenThePointWindowIsTheWindowAtThePoint) {
  struct Case {
    const char* why;
    std::optional<WindowGuardError> refusal;
    std::optional<std::string> code;
  } cases[] = {
      {"the window is at the point", std::nullopt, std::nullopt},
      {"another window came over the point", WindowGuardError::NotForeground, "NOT_FOREGROUND"},
      {"the window is gone", WindowGuardError::WindowNotFound, "WINDOW_NOT_FOUND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto adapter = std::make_shared<FakeAdapter>();
    auto guard = std::make_shared<FakeGuard>();
    // Left empty in the first row, so the guard accepts the point and the click goes ahead.
    guard->point_refusal = c.refusal;
    // Another input of the program, started while the window is looked at: it goes out once the
    // click is through, never between the look and the click.
    std::jthread other;
    // No row can end with 99 clicks, so if the other thread never stored its count, the comparison
    // below would fail instead of passing by chance.
    std::size_t clicks_before_other = 99;
    // Starting the thread from inside the check puts the rival input in the gap between look and
    // click. If the tool did not hold the input lock across both, the thread could get in early
    // and count 0 clicks where 1 is expected.
    guard->on_point_check = [&] {
      other = std::jthread([&] {
        // Waits here while the tool holds the input lock. The returned object stays alive to the
        // end of the lambda, so the count is read while this thread holds the lock.
        auto input = platform::hold_input();
        clicks_before_other = adapter->clicks.size();
      });
    };
    ToolContext context;
    context.point_window = window_guard::WindowGuardSpec{.hwnd = 77, .cache_hwnd = 77, .cache_pid = 5};
    const auto result = ClickTool(adapter, guard).execute(context, json{{"window", json::object()}, {"x", -3}, {"y", 9}});
    // Must come before the counts are read: joining makes the thread's write visible here. It also
    // throws if the check never started the thread, so a skipped look cannot go unnoticed.
    other.join();
    EXPECT_EQ(result.error_code, c.code);
    EXPECT_EQ(adapter->clicks.size(), c.code ? 0u : 1u);
    // After an accepted look the thread must already see the one click; after a refused look both
    // sides are 0.
    EXPECT_EQ(clicks_before_other, adapter->clicks.size());
    ASSERT_EQ(guard->asked_at.size(), 1u);
    EXPECT_EQ(guard->asked_at[0].first.hwnd, 77u);
    // The guard has to be asked about the very point that will be clicked, including its negative
    // x.
    EXPECT_EQ(guard->asked_at[0].second, (platform::Point{-3, 9}));
    EXPECT_TRUE(guard->asked.empty()) << "the point window is no foreground check";
  }
}

// Two sources of failure share one result field. Guard errors map one to one to codes and stop the
// click before the adapter is reached; adapter errors are reported after the attempt.
TEST(ClickToolTest, TurnsGuardAndAdapterErrorsIntoCodes) {
  const std::pair<WindowGuardError, const char*> guard_cases[] = {
      {WindowGuardError::WindowNotFound, "WINDOW_NOT_FOUND"},
      {WindowGuardError::NotForeground, "NOT_FOREGROUND"},
      {WindowGuardError::ActivateFailed, "ACTIVATE_FAILED"},
      {WindowGuardError::Unsupported, "UNSUPPORTED"},
  };
  for (const auto& [error, code] : guard_cases) {
    auto adapter = std::make_shared<FakeAdapter>();
    auto guard = std::make_shared<FakeGuard>();
    guard->refusal = error;
    ToolContext context;
    context.window = selector_of("app");
    const auto result = ClickTool(adapter, guard).execute(context, json{{"window", json::object()}, {"x", 1}, {"y", 1}});
    EXPECT_EQ(result.error_code, code);
    EXPECT_TRUE(adapter->clicks.empty()) << code;
    EXPECT_TRUE(guard->activated.empty()) << "the tool brings nothing forward";
  }
  using Kind = ClickError::Kind;
  // PermissionDenied is the one kind here whose message becomes the code, with surrounding blanks
  // trimmed: "  access denied \n" gives "access denied". If nothing is left after trimming, the
  // fixed code is used. For the other kinds the message has no effect on the code.
  const std::pair<ClickError, const char*> adapter_cases[] = {
      {{Kind::InvalidParams, "x"}, "INVALID_PARAMS"},
      {{Kind::PermissionDenied, "  access denied \n"}, "access denied"},
      {{Kind::PermissionDenied, "   "}, "PERMISSION_DENIED"},
      {{Kind::PlatformError, "SetCursorPos failed (possible permission issue)"}, "PLATFORM_ERROR"},
      {{Kind::UnsupportedPlatform, "x"}, "UNSUPPORTED_PLATFORM"},
      {{Kind::AlreadyStopped, ""}, "ALREADY_STOPPED"},
      {{Kind::ThreadJoinFailed, "x"}, "THREAD_JOIN_FAILED"},
  };
  for (const auto& [error, code] : adapter_cases) {
    auto adapter = std::make_shared<FakeAdapter>();
    adapter->error = error;
    const auto result =
        ClickTool(adapter, std::make_shared<FakeGuard>()).execute({}, json{{"window", json::object()}, {"x", 1}, {"y", 1}});
    EXPECT_EQ(result.error_code, code);
    EXPECT_EQ(result.data, json::object());
  }
}

// The relative flag is read before the coordinates and decides which pair is required: dx and dy
// for the boolean true, x and y otherwise. So "true" as a string with dx and dy given still ends
// in MISSING_X.
TEST(MouseMoveToolTest, RefusesInStepOrderAndMovesNothing) {
  const Refusal cases[] = {
      {"no arguments", json::object(), "MISSING_WINDOW"},
      {"window a list", {{"window", json::array()}, {"x", 1}, {"y", 1}}, "MISSING_WINDOW"},
      {"x and y missing", {{"window", json::object()}}, "MISSING_X"},
      {"y missing", {{"window", json::object()}, {"x", 10}}, "MISSING_Y"},
      {"relative needs dx", {{"window", json::object()}, {"relative", true}, {"x", 1}, {"y", 1}}, "MISSING_DX"},
      {"relative needs dy", {{"window", json::object()}, {"relative", true}, {"dx", 1}}, "MISSING_DY"},
      {"relative as a string is absolute", {{"window", json::object()}, {"relative", "true"}, {"dx", 1}, {"dy", 1}}, "MISSING_X"},
      {"relative as 1 is absolute", {{"window", json::object()}, {"relative", 1}, {"dx", 1}, {"dy", 1}}, "MISSING_X"},
      {"x beyond 32 bits", {{"window", json::object()}, {"x", kTwoTo32 + 100}, {"y", 1}}, "MISSING_X"},
      {"dy beyond 32 bits", {{"window", json::object()}, {"relative", true}, {"dx", 1}, {"dy", -kTwoTo32}}, "MISSING_DY"},
  };
  for (const auto& c : cases) {
    auto input = std::make_shared<FakeInput>();
    auto guard = std::make_shared<FakeGuard>();
    const auto result = MouseMoveTool(guard, input).execute({}, c.args);
    EXPECT_EQ(result.error_code, c.code) << c.why;
    EXPECT_EQ(result.data, json::object()) << c.why;
    EXPECT_TRUE(input->calls.empty()) << c.why;
  }
}

// One tool serves both modes in turn, so nothing of the absolute move may carry over. The second
// call also passes an x, which must be ignored and must not appear in its result.
TEST(MouseMoveToolTest, MovesAbsoluteOrRelative) {
  auto input = std::make_shared<FakeInput>();
  MouseMoveTool tool(std::make_shared<FakeGuard>(), input);
  auto absolute = tool.execute({}, json{{"window", json::object()}, {"relative", false}, {"x", 10}, {"y", 20}});
  EXPECT_EQ(absolute.data.dump(), R"({"mode":"absolute","status":"moved","x":10,"y":20})");
  auto relative = tool.execute({}, json{{"window", json::object()}, {"relative", true}, {"dx", -5}, {"dy", 0}, {"x", 1}});
  EXPECT_EQ(relative.data.dump(), R"({"dx":-5,"dy":0,"mode":"relative","status":"moved"})");
  ASSERT_EQ(input->calls.size(), 2u);
  // An absolute move places the cursor directly, while a relative one goes out as a single mouse
  // record. Each mode therefore leaves a different kind of entry in the fake's calls.
  EXPECT_EQ(std::get<CursorMove>(input->calls[0]).point, (platform::Point{10, 20}));
  const auto& sent = std::get<testing::SentRecords>(input->calls[1]).records;
  ASSERT_EQ(sent.size(), 1u);
  const auto& motion = std::get<platform::MouseInput>(sent[0]);
  // Compared for equality, so the motion may carry no other flag, neither a button nor absolute
  // coordinates.
  EXPECT_EQ(motion.flags, platform::kMouseEventMove);
  EXPECT_EQ(motion.dx, -5);
  EXPECT_EQ(motion.dy, 0);
}

// Each mode fails through its own route. The cursor placement has a fixed code, and the refused
// send appends the error number, here 5.
TEST(MouseMoveToolTest, ReportsFailedMoves) {
  auto input = std::make_shared<FakeInput>();
  // The index of the failing move counts from zero, so this makes the very first placement fail.
  input->failing_cursor_move = 0;
  input->first_send_limit = 0;
  input->error = 5;
  MouseMoveTool tool(std::make_shared<FakeGuard>(), input);
  EXPECT_EQ(tool.execute({}, json{{"window", json::object()}, {"x", 1}, {"y", 1}}).error_code, "SET_CURSOR_POS_FAILED");
  EXPECT_EQ(tool.execute({}, json{{"window", json::object()}, {"relative", true}, {"dx", 1}, {"dy", 1}}).error_code,
            "SEND_INPUT_FAILED_5");
}

// The selector in the context takes precedence; the window argument is turned into a selector only
// without one. An hwnd or pid taken from the argument is also copied to the cache fields. For the
// pid row, 4294967297 is 2^32 + 1, whose low 32 bits are 1.
TEST(MouseMoveToolTest, ChecksTheContextSelectorElseTheWindowArgument) {
  struct Case {
    const char* why;
    std::optional<window_guard::WindowGuardSpec> context;
    json window;
    // Empty means the guard must not be asked at all; the move still succeeds, because a window
    // argument that names nothing is no reason to refuse.
    std::optional<window_guard::WindowGuardSpec> asked;
  } cases[] = {
      {"the context wins", selector_of("front.exe"), {{"exe", "other.exe"}}, selector_of("front.exe")},
      {"hwnd and pid also as the cache", std::nullopt, {{"hwnd", 5}, {"pid", 6}},
       window_guard::WindowGuardSpec{.hwnd = 5, .pid = 6, .cache_hwnd = 5, .cache_pid = 6}},
      {"pid keeps its low 32 bits", std::nullopt, {{"pid", 4294967297ULL}},
       window_guard::WindowGuardSpec{.pid = 1, .cache_pid = 1}},
      {"class and title stay when empty", std::nullopt, {{"class", ""}, {"title", ""}, {"other", 1}},
       window_guard::WindowGuardSpec{.class_name = "", .title = ""}},
      {"a negative hwnd is absent: nothing named", std::nullopt, {{"hwnd", -1}}, std::nullopt},
      {"an exe of blanks names nothing", std::nullopt, {{"exe", "   "}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto guard = std::make_shared<FakeGuard>();
    ToolContext context;
    context.window = c.context;
    const auto result = MouseMoveTool(guard, std::make_shared<FakeInput>())
                            .execute(context, json{{"window", c.window}, {"x", 1}, {"y", 1}});
    EXPECT_TRUE(result.success) << c.why;
    if (c.asked) {
      ASSERT_EQ(guard->asked.size(), 1u) << c.why;
      // Compares the whole selector, so a cache field filled by mistake, or left out, fails the
      // row as well.
      EXPECT_EQ(guard->asked[0], *c.asked) << c.why;
    } else {
      EXPECT_TRUE(guard->asked.empty()) << c.why;
    }
  }
  auto guard = std::make_shared<FakeGuard>();
  // Second part: a refusal by the guard must reach the caller as a code and leave the cursor where
  // it is.
  guard->refusal = WindowGuardError::NotForeground;
  auto input = std::make_shared<FakeInput>();
  EXPECT_EQ(MouseMoveTool(guard, input).execute({}, json{{"window", {{"exe", "a"}}}, {"x", 1}, {"y", 1}}).error_code,
            "NOT_FOREGROUND");
  EXPECT_TRUE(input->calls.empty());
  EXPECT_TRUE(guard->activated.empty()) << "the tool brings nothing forward";
}

// A valid level drag from 100,100 to 300,100 with changes on top. update() replaces a key as a
// whole, so a test that passes its own window gets exactly that one, and a key not yet present,
// such as points, is added.
json drag_args(json extra = json::object()) {
  json args{{"window", json::object()}, {"from_x", 100}, {"from_y", 100}, {"to_x", 300}, {"to_y", 100}};
  args.update(extra);
  return args;
}

// The order is window, from_x, from_y, to_x, to_y. In the from_y row both end coordinates are
// missing too, yet the earlier fault decides the code.
TEST(MouseDragToolTest, RefusesInStepOrderAndSendsNothing) {
  const Refusal cases[] = {
      {"no arguments", json::object(), "MISSING_WINDOW"},
      {"window null", {{"window", nullptr}}, "MISSING_WINDOW"},
      {"all ends missing", {{"window", json::object()}}, "MISSING_FROM_X"},
      {"to_y missing", {{"window", json::object()}, {"from_x", 0}, {"from_y", 0}, {"to_x", 10}}, "MISSING_TO_Y"},
      {"from_y fractional comes first", {{"window", json::object()}, {"from_x", 0}, {"from_y", 1.5}}, "MISSING_FROM_Y"},
      {"to_x beyond 32 bits", drag_args({{"to_x", kTwoTo32 + 100}}), "MISSING_TO_X"},
  };
  for (const auto& c : cases) {
    auto input = std::make_shared<FakeInput>();
    const auto result = MouseDragTool(std::make_shared<FakeGuard>(), input).execute({}, c.args);
    EXPECT_EQ(result.error_code, c.code) << c.why;
    EXPECT_EQ(result.data, json::object()) << c.why;
    EXPECT_TRUE(input->calls.empty()) << c.why;
  }
}

// A point needs both coordinates as integers within 32 bits, otherwise it is no point at all. The
// end is appended to the path unless the last point already equals it, so {1,2}, {3,4} with the
// end {3,4} stays at two points and the cursor is not placed there twice.
TEST(MouseDragToolTest, PathTakesTheValidPointsThenTheEnd) {
  EXPECT_EQ(parse_point(json{{"x", 1}, {"y", 2}}), (platform::Point{1, 2}));
  for (const json& bad : {json{{"x", "3"}, {"y", 4}}, json(5), json{{"x", 6}}, json::object(),
                          json{{"x", 1.5}, {"y", 1}}, json{{"x", kTwoTo32}, {"y", 1}}}) {
    EXPECT_EQ(parse_point(bad), std::nullopt) << bad;
  }
  using P = std::vector<platform::Point>;
  EXPECT_EQ(drag_path({}, {3, 4}), (P{{3, 4}}));
  EXPECT_EQ(drag_path({{1, 2}}, {3, 4}), (P{{1, 2}, {3, 4}}));
  EXPECT_EQ(drag_path({{1, 2}, {3, 4}}, {3, 4}), (P{{1, 2}, {3, 4}}));
}

// The cursor moves ("move x,y") and button events ("flags n") the input received, in order.
std::vector<std::string> pointer_steps(const FakeInput& input) {
  std::vector<std::string> steps;
  for (const auto& call : input.calls) {
    if (const auto* move = std::get_if<CursorMove>(&call)) {
      steps.push_back("move " + std::to_string(move->point.x) + "," + std::to_string(move->point.y));
    } else {
      // Whatever is not a cursor move must be a button event here. std::get throws on other kinds,
      // so a drag that sent input records would fail the test.
      steps.push_back("flags " + std::to_string(std::get<MouseEventCall>(call).flags));
    }
  }
  return steps;
}

// Of the five entries in points, only {1,2} and {6,7} are usable. The string x, the bare number
// and the entry without y are dropped, and the drag goes on with the rest.
TEST(MouseDragToolTest, DragsInOrderAndReportsTheWindowArgument) {
  auto input = std::make_shared<FakeInput>();
  const auto result = MouseDragTool(std::make_shared<FakeGuard>(), input)
                          .execute({}, drag_args({{"window", {{"hwnd", 5}}},
                                                  {"button", "middle"},
                                                  {"points", json::array({json{{"x", 1}, {"y", 2}}, json{{"x", "3"}, {"y", 4}},
                                                                          5, json{{"x", 6}}, json{{"x", 6}, {"y", 7}}})}}));
  ASSERT_TRUE(result.success);
  // point_count is 2 although the cursor visits three places after the press: it counts the usable
  // points given, not the end that is added. A pid missing from the window argument is reported as
  // null.
  EXPECT_EQ(result.data.dump(),
            R"({"button":"Middle","from_x":100,"from_y":100,"point_count":2,"to_x":300,"to_y":100,)"
            R"("window":{"hwnd":5,"pid":null}})");
  EXPECT_EQ(pointer_steps(*input), (std::vector<std::string>{"move 100,100", "flags 32", "move 1,2", "move 6,7",
                                                            "move 300,100", "flags 64"}));
  // The pauses of the drag add up to 86 ms. Only a lower bound is checked, so a slow machine
  // cannot make this fail.
  EXPECT_GE(result.latency_ms, 30u + 20 + 8 + 8 + 20);
}

// Once the button is down, every way out has to release it, or the desktop would be left dragging.
// The release follows the failed move directly, and the end point is not tried.
TEST(MouseDragToolTest, AFailedPathPointReleasesTheButtonAtOnce) {
  auto input = std::make_shared<FakeInput>();
  input->failing_cursor_move = 2;  // the start, the first path point, then the second fails
  const auto result = MouseDragTool(std::make_shared<FakeGuard>(), input)
                          .execute({}, drag_args({{"points", json::array({json{{"x", 1}, {"y", 1}}, json{{"x", 2}, {"y", 2}}})}}));
  EXPECT_EQ(result.error_code, "SetCursorPos failed");
  EXPECT_EQ(result.data, json::object());
  // Four entries: the start move, the press, the move to 1,1 and the release. The fake does not
  // list the failed move, which is why the release has index 3.
  ASSERT_EQ(input->calls.size(), 4u);
  EXPECT_EQ(std::get<MouseEventCall>(input->calls[1]).flags, platform::kMouseEventLeftDown);
  EXPECT_EQ(std::get<MouseEventCall>(input->calls[3]).flags, platform::kMouseEventLeftUp);

  // The same failure before the press: there is no button to release, so no event may go out.
  auto at_start = std::make_shared<FakeInput>();
  at_start->failing_cursor_move = 0;
  EXPECT_EQ(MouseDragTool(std::make_shared<FakeGuard>(), at_start).execute({}, drag_args()).error_code,
            "SetCursorPos failed");
  EXPECT_TRUE(at_start->calls.empty()) << "nothing pressed when the start point fails";
}

// Input that makes the caller's stop request when the cursor has been placed `moves` times.
class StopAfterMoves final : public FakeInput {
 public:
  // Copies of a stop_source share one stop state, so a request made through this member reaches
  // the token the test put in the context. With moves at 0 the countdown goes straight to -1 and
  // this class makes no request; the test has already made it.
  StopAfterMoves(std::stop_source stop, int moves) : stop_(std::move(stop)), moves_(moves) {}
  bool set_cursor_pos(platform::Point point) override {
    // The move is carried out and recorded before the stop is requested, so the move that triggers
    // the stop still appears among the steps.
    const bool placed = FakeInput::set_cursor_pos(point);
    if (--moves_ == 0) stop_.request_stop();
    return placed;
  }

 private:
  std::stop_source stop_;
  int moves_;
};

// The tool has to look at the stop before the first move, before the press and between path
// points. The three rows stop it at one of these places each.
TEST(MouseDragToolTest, AStopEndsTheDragAndReleasesTheButtonWhereTheCursorIs) {
  const json args = drag_args({{"points", json::array({json{{"x", 1}, {"y", 1}}, json{{"x", 2}, {"y", 2}},
                                                       json{{"x", 3}, {"y", 3}}})}});
  struct Case {
    const char* when;
    int moves;  // the stop comes after this many cursor moves; 0: before the call
    std::vector<std::string> steps;
  } cases[] = {
      {"before the call: nothing is sent", 0, {}},
      {"at the start point: nothing is pressed", 1, {"move 100,100"}},
      {"on the path", 3, {"move 100,100", "flags 2", "move 1,1", "move 2,2", "flags 4"}},
  };
  for (const auto& c : cases) {
    std::stop_source stop;
    // Requested before the token is handed over, so the tool starts with a stop already pending
    // and must not even move the cursor to the start.
    if (c.moves == 0) stop.request_stop();
    auto input = std::make_shared<StopAfterMoves>(stop, c.moves);
    ToolContext context;
    context.stop = stop.get_token();
    const auto result = MouseDragTool(std::make_shared<FakeGuard>(), input).execute(context, args);
    EXPECT_EQ(result.error_code, "CANCELLED") << c.when;
    EXPECT_EQ(result.data, json::object()) << c.when;
    // On the path the third move is the one to 2,2. The point 3,3 and the end are left out, and
    // the button comes up with no further move, so the drop happens at 2,2.
    EXPECT_EQ(pointer_steps(*input), c.steps) << c.when;
  }
}

}  // namespace
}  // namespace velto::tools
