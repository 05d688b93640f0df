// focus_window's arguments, the selector it hands the guard, and how guard outcomes become results,
// with a scripted guard.
#include "tools/builtins/focus_window/focus_window_tool.h"

#include <gtest/gtest.h>

namespace velto::tools {
namespace {

using nlohmann::json;
using window_guard::GuardedWindow;
using window_guard::WindowGuardError;

// Records the selectors it is given and answers as scripted.
class ScriptedGuard : public window_guard::WindowGuard {
 public:
  // Mutable because ensure_foreground is const and still has to record its argument.
  mutable std::vector<window_guard::WindowGuardSpec> asked;
  // The default answer uses numbers that no test passes in, so a result holding 77 and 88 must
  // have come from the guard and not from the arguments.
  std::expected<GuardedWindow, WindowGuardError> answer = GuardedWindow{77, 88};

  std::expected<GuardedWindow, WindowGuardError> ensure_foreground(const window_guard::WindowGuardSpec& s) const override {
    asked.push_back(s);
    return answer;
  }
  std::expected<void, WindowGuardError> is_foreground(const window_guard::WindowGuardSpec&) const override { return {}; }
  std::expected<void, WindowGuardError> is_under_point(const window_guard::WindowGuardSpec&, platform::Point) const override {
    return {};
  }
};

// The test and the tool share one guard, so a test can change the answer after the tool is built
// and read the recorded selectors afterwards. The guard is declared first because the tool is
// initialised from it.
struct Fixture {
  std::shared_ptr<ScriptedGuard> guard = std::make_shared<ScriptedGuard>();
  FocusWindowTool tool{guard};
  ToolResult run(json args) const { return tool.execute(ToolContext{}, std::move(args)); }
};

TEST(FocusWindowToolTest, DescribesItself) {
  Fixture f;
  EXPECT_EQ(f.tool.name(), "focus_window");
  auto definition = f.tool.definition();
  EXPECT_EQ(definition.name, "focus_window");
  EXPECT_EQ(definition.description, "focus target window");
  // Keys come out sorted, so only content matters. The schema requires window but none of the
  // fields inside it; the rule that a process id or an executable must be given is enforced when
  // the tool runs.
  EXPECT_EQ(definition.parameters.dump(),
            R"({"properties":{"window":{"description":"window info","properties":{"class":{"type":"string"},)"
            R"("exe":{"type":"string"},"hwnd":{"type":"number"},"pid":{"type":"number"},"title":{"type":"string"}},)"
            R"("type":"object"}},"required":["window"],"type":"object"})");
}

TEST(FocusWindowToolTest, RefusesArgumentsThatNameNoWindow) {
  // Three codes, by what is usable: a malformed window or an oversized process id is
  // INVALID_WINDOW_SPEC, even with an exe beside it; a handle without process id or exe is
  // MISSING_PID; no handle, process id or exe at all is WINDOW_MISSING_INFO. The handle 12.5 gives
  // the last code, which shows that it counts as absent.
  struct Case {
    json args;
    const char* code;
    const char* why;
  } cases[] = {
      {json::object(), "INVALID_WINDOW_SPEC", "no window"},
      {{{"window", "notepad.exe"}}, "INVALID_WINDOW_SPEC", "window as a string"},
      {{{"window", json::array({1, 2})}}, "INVALID_WINDOW_SPEC", "window as a list"},
      {json::array(), "INVALID_WINDOW_SPEC", "arguments that are not an object"},
      {{{"window", {{"pid", 4294967297ull}, {"exe", "tool.exe"}}}}, "INVALID_WINDOW_SPEC",
       "a process id beyond 32 bits is refused, never cut to process 1"},
      {{{"window", {{"hwnd", 12}}}}, "MISSING_PID", "only a handle"},
      {{{"window", {{"hwnd", 12}, {"exe", ""}}}}, "MISSING_PID", "a handle and an empty exe"},
      {{{"window", {{"class", "Notepad"}, {"title", "x"}}}}, "WINDOW_MISSING_INFO", "only filters"},
      {{{"window", {{"hwnd", -5}, {"exe", 3}}}}, "WINDOW_MISSING_INFO", "a negative handle and a non-text exe count as absent"},
      {{{"window", {{"hwnd", 12.5}, {"pid", "42"}}}}, "WINDOW_MISSING_INFO", "a fractional handle, a text pid"},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case, so the list of recorded selectors starts empty.
    Fixture f;
    ToolResult result = f.run(c.args);
    EXPECT_FALSE(result.success) << c.why;
    EXPECT_EQ(result.error_code, c.code) << c.why;
    EXPECT_EQ(result.data, json::object()) << c.why;
    // Refusal has to happen before the guard is asked, since asking it could already change which
    // window is in front.
    EXPECT_TRUE(f.guard->asked.empty()) << c.why;
  }
}

TEST(FocusWindowToolTest, GivesTheHandleAndProcessAsTheSelectorsCache) {
  Fixture f;
  ToolResult result = f.run({{"window", {{"hwnd", 1001}, {"pid", 4242}, {"exe", ""}, {"class", "Cls"}, {"title", 7}}}});
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.error_code, std::nullopt);
  // The result reports the window the guard settled on, 77 and 88, not the requested 1001 and
  // 4242. The two can differ when the guard finds another window.
  EXPECT_EQ(result.data, (json{{"hwnd", 77}, {"pid", 88}, {"status", "focused"}}));
  ASSERT_EQ(f.guard->asked.size(), 1u);
  // The handle and process id appear twice, as selector and as cache. An empty exe is passed on as
  // an empty string, while the numeric title is dropped and becomes no title.
  EXPECT_EQ(f.guard->asked[0], (window_guard::WindowGuardSpec{.hwnd = 1001, .pid = 4242, .exe = "", .class_name = "Cls",
                                                        .title = std::nullopt, .cache_hwnd = 1001, .cache_pid = 4242}));

  Fixture by_exe;
  ASSERT_TRUE(by_exe.run({{"window", {{"exe", "C:/Apps/Tool.exe"}}}}).success);
  // With only an executable given, the cache fields stay unset like the other selectors, so the
  // guard has to search.
  EXPECT_EQ(by_exe.guard->asked[0], (window_guard::WindowGuardSpec{.exe = "C:/Apps/Tool.exe"}));
}

TEST(FocusWindowToolTest, GuardFailuresBecomeTheirCodes) {
  // The first element fixes the pair type, and the second, a plain braced list, is converted to
  // it.
  for (auto [error, code] : {std::pair{WindowGuardError::WindowNotFound, "WINDOW_NOT_FOUND"},
                             {WindowGuardError::ActivateFailed, "ACTIVATE_FAILED"}}) {
    Fixture f;
    // Replaces the scripted success after the tool was built, which works because the tool holds
    // the same guard object.
    f.guard->answer = std::unexpected(error);
    ToolResult result = f.run({{"window", {{"exe", "tool.exe"}}}});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error_code, code);
    EXPECT_EQ(result.data, json::object());
  }
}

}  // namespace
}  // namespace velto::tools
