// The registry and the traced call by name, with scripted tools: registration rules, what reaches
// the tool, what comes back, the "tool.invoke" / "tool.result" lines the log really holds, and the
// latency that dispatch measures.
#include "tools/tool_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "logger/log_setup.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace velto::tools {
namespace {

using namespace std::chrono;
using nlohmann::json;
using velto::testing::parse_lines;
using velto::testing::TempDir;

// What a scripted tool saw of one call.
struct Call {
  // Held by value, so that a later change of the registry's window does not alter what an earlier
  // call saw.
  ToolContext context;
  json args;
};

// A tool whose answer is scripted and that records every call it gets and its own destruction.
class ScriptedTool : public Tool {
 public:
  using Script = std::function<ToolResult(const json& args)>;

  // The call list and the counter are shared with the test, which can read them after the registry
  // has destroyed the tool. Null for either one turns that recording off.
  ScriptedTool(std::string name, Script script, std::shared_ptr<std::vector<Call>> calls = nullptr,
               std::shared_ptr<int> destroyed = nullptr)
      : name_(std::move(name)), script_(std::move(script)), calls_(std::move(calls)), destroyed_(std::move(destroyed)) {}
  ~ScriptedTool() override {
    if (destroyed_) ++*destroyed_;
  }

  std::string_view name() const override { return name_; }
  ToolDefinition definition() const override { return {name_, "scripted tool", object_schema(json::object())}; }
  // The call is recorded before the script runs, so a script that throws still leaves its call
  // behind. The method is const, yet it can append because the list is reached through a shared
  // pointer.
  ToolResult execute(const ToolContext& context, json args) const override {
    // The arguments are copied, not moved, since the script still reads them on the next line.
    if (calls_) calls_->push_back(Call{context, args});
    return script_(args);
  }

 private:
  std::string name_;
  Script script_;
  std::shared_ptr<std::vector<Call>> calls_;
  std::shared_ptr<int> destroyed_;
};

// Reports a latency of 0, so whatever latency the caller gets comes from the measurement around
// the call.
ToolResult answer_ok(const json&) { return ToolResult::succeeded(json{{"status", "done"}}, 0); }

// Covers the common case without a destruction counter; tests that need one build the ScriptedTool
// directly.
std::unique_ptr<Tool> tool(std::string name, ScriptedTool::Script script = answer_ok,
                           std::shared_ptr<std::vector<Call>> calls = nullptr) {
  return std::make_unique<ScriptedTool>(std::move(name), std::move(script), std::move(calls));
}

// The fixed clock makes the output predictable: its date ends the log file's name, "2025-03-04",
// and the full time appears in each record's "ts" as 2025-03-04T05:06:07Z.
const logger::TimePoint kNow = time_point_cast<system_clock::duration>(sys_days(2025y / March / 4) + 5h + 6min + 7s);

// Runs `calls` with a log in a fresh folder and returns the trace records it wrote (the "fields"
// of every line after app_start), as the file holds them.
std::vector<nlohmann::ordered_json> traced(const std::function<void()>& calls) {
  // Declared outside the inner block, so the folder stays in scope until the file has been read.
  TempDir dir;
  {
    // The log's state lives for this block alone. It is gone before the file is opened for
    // reading, so the records are read from a finished log.
    auto state = logger::init_with_dir(dir.path(), [] { return kNow; });
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns a vector.
    EXPECT_TRUE(state) << state.error();
    calls();
  }
  std::vector<nlohmann::ordered_json> records;
  // Parsed as ordered JSON, the records keep the key order of the file, which lets tests compare
  // their dump with the exact text written.
  for (const auto& line : parse_lines(dir / "tolvane.log.jsonl.2025-03-04")) {
    if (line["fields"]["message"] == "trace event") records.push_back(line["fields"]);
  }
  return records;
}

// Builds an equal value on each call, so a test can compare the window a tool saw with a fresh one
// instead of keeping the original.
window_guard::WindowGuardSpec notepad() {
  return window_guard::WindowGuardSpec{.hwnd = 0x3a0004,
                                 .pid = 4242,
                                 .exe = "notepad.exe",
                                 .class_name = "Notepad",
                                 .title = std::nullopt,
                                 .cache_hwnd = 0x3a0004,
                                 .cache_pid = 4242};
}

TEST(ToolRegistryTest, NewRegistryIsEmptyTracedAndWithoutWindow) {
  const ToolRegistry registry("session-a", 17);
  EXPECT_EQ(registry.session_id(), "session-a");
  EXPECT_EQ(registry.run_id(), 17u);
  EXPECT_TRUE(registry.trace_enabled());
  EXPECT_FALSE(registry.window().has_value());
  EXPECT_TRUE(registry.tools().empty());
}

TEST(ToolRegistryTest, FilesToolsUnderTheirNamesAndReplacesOneOfTheSameName) {
  auto destroyed = std::make_shared<int>(0);
  ToolRegistry registry("s", 1);
  // The first "wait" answers with a failure and its successor with a success, so the answer itself
  // shows which of the two is registered.
  registry.register_tool(std::make_unique<ScriptedTool>(
      "wait", [](const json&) { return ToolResult::failed("FIRST", 0); }, nullptr, destroyed));
  registry.register_tool(tool("click"));
  // A null tool is ignored: the map holds two entries afterwards, not three.
  registry.register_tool(nullptr);
  ASSERT_EQ(registry.tools().size(), 2u);
  EXPECT_EQ(registry.tools().at("click")->name(), "click");

  registry.register_tool(tool("wait", [](const json&) { return ToolResult::succeeded(json{{"v", 2}}, 0); }));
  // Checked while the registry is still alive, so the count of 1 comes from the replacement and
  // not from the registry's own destruction.
  EXPECT_EQ(*destroyed, 1) << "the replaced tool is destroyed at once";
  EXPECT_EQ(registry.tools().size(), 2u);
  // Taking value() relies on the name being registered; an unknown name gives an error in place of
  // a result.
  const ToolResult result = dispatch(registry.tools(), "wait", ToolContext{}, json::object()).value();
  EXPECT_TRUE(result.success) << "the newer tool answers";
  EXPECT_EQ(result.data, (json{{"v", 2}}));
}

TEST(ToolRegistryTest, FindsOnlyTheExactCaseSensitiveName) {
  ToolRegistry registry("s", 1);
  registry.register_tool(tool("wait"));
  // Near misses in each direction: other case, a space on either side, one letter short, one
  // letter long, and the empty name. A lookup that trimmed, folded case or matched prefixes would
  // find one of them.
  for (const char* name : {"Wait", "wait ", " wait", "WAIT", "wai", "waitt", ""}) {
    const auto dispatched = dispatch(registry.tools(), name, ToolContext{}, json::object());
    ASSERT_FALSE(dispatched) << '"' << name << '"';
    EXPECT_EQ(dispatched.error(), std::string("tool '") + name + "' not found");
  }
  // The exact name still works on the same map after the failed lookups.
  EXPECT_TRUE(dispatch(registry.tools(), "wait", ToolContext{}, json::object()));
  EXPECT_FALSE(dispatch(ToolMap{}, "wait", ToolContext{}, json::object())) << "an empty map finds nothing";
}

TEST(ToolRegistryTest, SuccessfulCallWritesInvokeThenResultAtInfo) {
  // Kept outside the lambda because the registry and its tool are destroyed when the lambda
  // returns.
  ToolResult returned;
  const auto records = traced([&] {
    ToolRegistry registry("sess-1", 42);
    registry.register_tool(tool("click", [](const json&) {
      // The keys are given unsorted on purpose; the result record below lists them as button,
      // status, x, y.
      return ToolResult::succeeded(json{{"y", 20}, {"x", 10}, {"status", "clicked"}, {"button", "Left"}}, 3);
    }));
    // "extra" is not in the tool's schema, which has no properties. It reaches the record all the
    // same, so the call neither checks nor drops undeclared arguments.
    returned = invoke(registry, "click", "S7", json{{"x", 10}, {"y", 20}, {"window", json::object()}, {"extra", true}});
  });
  EXPECT_TRUE(returned.success);
  EXPECT_FALSE(returned.error_code.has_value());
  EXPECT_EQ(returned.data, (json{{"button", "Left"}, {"status", "clicked"}, {"x", 10}, {"y", 20}}));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].dump(),
            R"({"event":"tool.invoke","message":"trace event","payload":{"args":{"extra":true,"window":{},"x":10,)"
            R"("y":20},"tool":"click"},"run_id":42,"session_id":"sess-1","severity":"info","step_id":"S7",)"
            R"("ts":"2025-03-04T05:06:07Z"})");
  // The payload leaves out the latency, although the tool reports 3. The measured time can vary
  // from run to run, and an exact comparison of the text would then not hold.
  EXPECT_EQ(records[1].dump(),
            R"({"event":"tool.result","message":"trace event","payload":{"data":{"button":"Left","status":"clicked",)"
            R"("x":10,"y":20},"error_code":null,"success":true,"tool":"click"},"run_id":42,"session_id":"sess-1",)"
            R"("severity":"info","step_id":"S7","ts":"2025-03-04T05:06:07Z"})");
}

TEST(ToolRegistryTest, FailedCallIsReturnedUnchangedAndItsResultRecordIsAWarning) {
  struct Case {
    const char* covers;
    ToolResult answer;
    json logged_code;
    json logged_data;
  };
  // The third case has no code at all and still has to be logged as a warning: the severity
  // follows the success flag, not the presence of a code. The second shows that diagnostic data
  // survives a failure and is logged with it.
  const std::vector<Case> cases = {
      {"failure with a code", ToolResult::failed("MISSING_X", 0), "MISSING_X", json::object()},
      {"failure with diagnostics", ToolResult{false, "LOCATE_LOW_CONF", json{{"debug", {{"best_score", 0.5}}}}, 0},
       "LOCATE_LOW_CONF", json{{"debug", {{"best_score", 0.5}}}}},
      {"failure without a code", ToolResult{false, std::nullopt, json::object(), 0}, nullptr, json::object()},
  };
  for (const Case& c : cases) {
    ToolResult returned;
    const auto records = traced([&] {
      ToolRegistry registry("s", 9);
      // The script refers to the loop's case by reference. That holds because the registry, and
      // the script with it, ends inside the lambda, before the loop moves on.
      registry.register_tool(tool("key_tap", [&](const json&) { return c.answer; }));
      returned = invoke(registry, "key_tap", std::nullopt, json{{"key", "Enter"}});
    });
    EXPECT_EQ(returned.success, false) << c.covers;
    EXPECT_EQ(returned.error_code, c.answer.error_code) << c.covers;
    EXPECT_EQ(returned.data, c.answer.data) << c.covers;
    // The count is asserted first, since the checks below index both records.
    ASSERT_EQ(records.size(), 2u) << c.covers;
    EXPECT_EQ(records[0]["event"], "tool.invoke");
    EXPECT_EQ(records[0]["severity"], "info");
    EXPECT_EQ(records[1]["event"], "tool.result");
    EXPECT_EQ(records[1]["severity"], "warn") << c.covers;
    // Converting to the sorted JSON type makes this a comparison of content, independent of the
    // key order in the file.
    EXPECT_EQ(json(records[1]["payload"]),
              (json{{"data", c.logged_data}, {"error_code", c.logged_code}, {"success", false}, {"tool", "key_tap"}}))
        << c.covers;
  }
}

TEST(ToolRegistryTest, UnknownNameFailsWithoutRunningAnyTool) {
  auto calls = std::make_shared<std::vector<Call>>();
  ToolResult returned;
  const auto records = traced([&] {
    ToolRegistry registry("s", 5);
    registry.register_tool(tool("wait", answer_ok, calls));
    // The name differs from the registered "wait" in its first letter alone, so the shared call
    // list would show it if a case-insensitive lookup ran the tool.
    returned = invoke(registry, "Wait", "S1", json{{"ms", 10}});
  });
  EXPECT_TRUE(calls->empty());
  // The caller does get the reason, as the error code, while the log record further down has null
  // there. The latency is exactly 0 because no tool ran.
  EXPECT_EQ(returned, (ToolResult{false, "tool 'Wait' not found", json::object(), 0}));
  ASSERT_EQ(records.size(), 2u);
  // The invoke record is written for an unknown name too, with the name and arguments as
  // requested.
  EXPECT_EQ(json(records[0]["payload"]), (json{{"args", {{"ms", 10}}}, {"tool", "Wait"}}));
  EXPECT_EQ(records[1]["severity"], "warn");
  EXPECT_EQ(json(records[1]["payload"]),
            (json{{"data", json::object()}, {"error_code", nullptr}, {"success", false}, {"tool", "Wait"}}))
      << "the record of an unknown name carries no code";
}

TEST(ToolRegistryTest, ToolThatThrowsGivesAFailedResultAndTheCallerGoesOn) {
  struct Case {
    const char* covers;
    std::function<void()> raise;
    const char* code;
  };
  // An exception derived from std::exception contributes its what() text after the prefix. A
  // thrown int has no such text, so its type name is used instead.
  const std::vector<Case> cases = {
      {"standard exception", [] { throw std::runtime_error("capture buffer gone"); },
       "TOOL_INTERNAL_ERROR: capture buffer gone"},
      {"allocation failure", [] { throw std::bad_alloc(); }, "TOOL_INTERNAL_ERROR: std::bad_alloc"},
      {"anything else, named by its type", [] { throw 42; }, "TOOL_INTERNAL_ERROR: exception of type int"},
  };
  for (const Case& c : cases) {
    ToolResult returned;
    ToolResult after;
    const auto records = traced([&] {
      ToolRegistry registry("s", 3);
      registry.register_tool(tool("read_screen", [&](const json&) -> ToolResult {
        // Each raise function throws, so the return below is not reached.
        c.raise();
        return ToolResult::succeeded(json::object(), 0);
      }));
      registry.register_tool(tool("wait"));
      returned = invoke(registry, "read_screen", std::nullopt, json::object());
      // A second call on the same registry shows that the exception left it usable.
      after = invoke(registry, "wait", std::nullopt, json::object());
    });
    EXPECT_EQ(returned.success, false) << c.covers;
    EXPECT_EQ(returned.error_code, c.code) << c.covers;
    EXPECT_EQ(returned.data, json::object()) << c.covers;
    EXPECT_TRUE(after.success) << "the registry still serves calls: " << c.covers;
    // Two calls with two records each: index 0 is the invoke of the failing tool and index 1 its
    // result.
    ASSERT_EQ(records.size(), 4u) << c.covers;
    EXPECT_EQ(records[1]["severity"], "warn");
    EXPECT_EQ(records[1]["payload"]["error_code"], c.code) << c.covers;
  }
}

TEST(ToolRegistryTest, WithTracingOffOnlyFailuresWriteTheirResult) {
  const auto records = traced([] {
    ToolRegistry registry("s", 2);
    // Switched off before the first call, so no invoke record may appear for any of the three.
    registry.set_trace_enabled(false);
    registry.register_tool(tool("ok"));
    registry.register_tool(tool("bad", [](const json&) { return ToolResult::failed("INVALID_ARGUMENT", 0); }));
    EXPECT_TRUE(invoke(registry, "ok", "S1", json::object()).success);
    EXPECT_FALSE(invoke(registry, "bad", "S2", json::object()).success);
    // An unregistered name counts as a failure as well and writes its result.
    EXPECT_FALSE(invoke(registry, "none", "S3", json::object()).success);
  });
  // Three calls leave two records. S1 succeeded and wrote nothing; S2 and S3 wrote their result
  // without an invoke before it.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["event"], "tool.result");
  EXPECT_EQ(records[0]["step_id"], "S2");
  EXPECT_EQ(records[0]["payload"]["error_code"], "INVALID_ARGUMENT");
  EXPECT_EQ(records[1]["event"], "tool.result");
  EXPECT_EQ(records[1]["step_id"], "S3");
  EXPECT_EQ(records[1]["severity"], "warn");
}

TEST(ToolRegistryTest, ToolReceivesTheContextOfItsRegistryAndStep) {
  auto calls = std::make_shared<std::vector<Call>>();
  const auto records = traced([&] {
    ToolRegistry registry("sess-ctx", 77);
    registry.register_tool(tool("click", answer_ok, calls));
    // The four calls change one thing at a time: no window and no step, a window with an empty
    // step, the same window with S9, then the window cleared again. The registry is asked for its
    // window on each call, not once at registration.
    invoke(registry, "click", std::nullopt, json::object());
    registry.set_window(notepad());
    invoke(registry, "click", "", json::object());
    invoke(registry, "click", "S9", json::object());
    registry.set_window(std::nullopt);
    invoke(registry, "click", "S10", json::object());
  });
  ASSERT_EQ(calls->size(), 4u);
  // Session and run belong to the registry, so they are the same in all four contexts, whatever
  // the step or window.
  for (const Call& call : *calls) {
    EXPECT_EQ(call.context.session_id, "sess-ctx");
    EXPECT_EQ(call.context.run_id, 77u);
  }
  // The contexts are inspected after the last change of window; being copies, they still show the
  // state at the time of their call.
  EXPECT_FALSE((*calls)[0].context.window.has_value());
  EXPECT_FALSE((*calls)[0].context.step_id.has_value()) << "an absent step stays absent";
  EXPECT_EQ((*calls)[1].context.window, notepad());
  EXPECT_EQ((*calls)[1].context.step_id, "") << "an empty step stays an empty text";
  EXPECT_EQ((*calls)[2].context.window, notepad());
  EXPECT_EQ((*calls)[2].context.step_id, "S9");
  EXPECT_FALSE((*calls)[3].context.window.has_value());

  // Each call writes two records, so call i has its invoke at 2i and its result at 2i + 1. Index 2
  // is thus the call with the empty step and index 4 the one with S9.
  ASSERT_EQ(records.size(), 8u);
  EXPECT_TRUE(records[0]["step_id"].is_null()) << "an absent step is logged as null";
  EXPECT_TRUE(records[1]["step_id"].is_null());
  EXPECT_EQ(records[2]["step_id"], "");
  EXPECT_EQ(records[4]["step_id"], "S9");
}

TEST(ToolRegistryTest, ArgumentsInTheInvokeRecordAreWhatTheToolReceives) {
  // The values are those a conversion would damage: floats with whole values, a number given as
  // text, a nested null, arguments that are not an object, and the largest unsigned 64-bit
  // integer.
  const std::vector<json> arguments = {
      json::parse(R"({"x":100.0,"y":1e2,"ignored":{"b":[3,1],"a":null},"ms":"300"})"),
      json::parse("null"),
      json::array({1, "two"}),
      json::parse("18446744073709551615"),
  };
  auto calls = std::make_shared<std::vector<Call>>();
  const auto records = traced([&] {
    ToolRegistry registry("s", 1);
    registry.register_tool(tool("mouse_move", answer_ok, calls));
    // Arguments are handed over in list order, which is what lets the loop below match calls and
    // records by index.
    for (const json& args : arguments) invoke(registry, "mouse_move", std::nullopt, args);
  });
  ASSERT_EQ(calls->size(), arguments.size());
  ASSERT_EQ(records.size(), 2 * arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ((*calls)[i].args, arguments[i]) << i;
    // The text is compared because JSON equality treats 100 and 100.0 as the same number; in the
    // dump a float that turned into an integer would show. The invoke records sit at the even
    // indexes.
    EXPECT_EQ(json(records[2 * i]["payload"]["args"]).dump(), arguments[i].dump()) << i;
  }
}

// Types text that the log must not show: its trace records carry the length only.
class SecretTextTool : public ScriptedTool {
 public:
  // The base class does the recording and answers with success, so this tool differs from a
  // scripted one in its trace rule alone.
  SecretTextTool(std::shared_ptr<std::vector<Call>> calls, bool rule_fails)
      : ScriptedTool("type_text", answer_ok, std::move(calls)), rule_fails_(rule_fails) {}
  // Affects the log, not the call: execute still receives the full arguments. It may throw, either
  // by the flag or from at() when "text" is missing.
  json traced_arguments(const json& args) const override {
    if (rule_fails_) throw std::runtime_error("cannot measure");
    // The size counts bytes, so "hunter2-secret" gives 14.
    return json{{"text_len", args.at("text").get<std::string>().size()}};
  }

 private:
  bool rule_fails_;
};

TEST(ToolRegistryTest, InvokeRecordShowsTheArgumentsAsTheToolLetsTheLogSeeThem) {
  const json args = json{{"text", "hunter2-secret"}};
  for (const bool rule_fails : {false, true}) {
    auto calls = std::make_shared<std::vector<Call>>();
    // The log is set up by hand here because the raw lines are needed. The helper above keeps
    // trace events alone and would drop the line that reports the failed rule.
    TempDir dir;
    {
      auto state = logger::init_with_dir(dir.path(), [] { return kNow; });
      ASSERT_TRUE(state);
      ToolRegistry registry("s", 1);
      registry.register_tool(std::make_unique<SecretTextTool>(calls, rule_fails));
      // The call succeeds in both rounds: a rule that throws costs the record its arguments, not
      // the caller its result.
      EXPECT_TRUE(invoke(registry, "type_text", std::nullopt, args).success);
    }
    ASSERT_EQ(calls->size(), 1u);
    EXPECT_EQ((*calls)[0].args, args) << "the tool gets the real text";
    const auto lines = velto::testing::read_lines(dir / "tolvane.log.jsonl.2025-03-04");
    // app_start, [the rule's failure,] tool.invoke, tool.result
    ASSERT_EQ(lines.size(), rule_fails ? 4u : 3u);
    for (const std::string& line : lines) {
      // The whole file is searched, the failure line included, not just the invoke record.
      EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    }
    // The failure of the rule is logged before the invoke record and moves it from index 1 to
    // index 2.
    const std::size_t invoke_line = rule_fails ? 2 : 1;
    const json invoke_args = json(nlohmann::ordered_json::parse(lines[invoke_line])["fields"]["payload"]["args"]);
    // When the rule fails, the record holds null. Falling back to the real arguments would write
    // the text into the log.
    EXPECT_EQ(invoke_args, (rule_fails ? json(nullptr) : json{{"text_len", 14}}));
    if (rule_fails) {
      const auto error = nlohmann::ordered_json::parse(lines[1])["fields"];
      EXPECT_EQ(error["category"], "tool");
      EXPECT_EQ(error["message"], "traced arguments of type_text failed: cannot measure") << "the cause is kept";
    }
  }
}

// The slow tools really take their 30 ms: the registry's own measure must see at least that, and a
// loaded machine only makes them slower.
TEST(ToolRegistryTest, DispatchKeepsTheLargerOfTheToolsAndItsOwnLatency) {
  ToolRegistry registry("s", 1);
  // Reports 4 ms but takes at least 30, so the measured time has to win.
  registry.register_tool(tool("slow_reports_less", [](const json&) {
    std::this_thread::sleep_for(30ms);
    return ToolResult::succeeded(json::object(), 4);
  }));
  // Returns at once but reports 5000 ms, so the tool's own figure has to win, and it is expected
  // exactly.
  registry.register_tool(tool("fast_reports_more", [](const json&) {
    return ToolResult::succeeded(json::object(), 5'000);
  }));
  // A failed result goes through the same comparison as a successful one.
  registry.register_tool(tool("slow_fails", [](const json&) {
    std::this_thread::sleep_for(30ms);
    return ToolResult::failed("NOT_FOREGROUND", 0);
  }));
  // A tool that throws reports nothing, so the time can come from the measurement alone. The
  // return type is spelled out because a lambda that just throws would be deduced as returning
  // void and would not fit the script type.
  registry.register_tool(tool("slow_throws", [](const json&) -> ToolResult {
    std::this_thread::sleep_for(30ms);
    throw std::runtime_error("late");
  }));

  EXPECT_GE(invoke(registry, "slow_reports_less", std::nullopt, json::object()).latency_ms, 30u);
  EXPECT_EQ(invoke(registry, "fast_reports_more", std::nullopt, json::object()).latency_ms, 5'000u);
  EXPECT_GE(invoke(registry, "slow_fails", std::nullopt, json::object()).latency_ms, 30u);
  EXPECT_GE(invoke(registry, "slow_throws", std::nullopt, json::object()).latency_ms, 30u);
  // No tool ran, so there is nothing to measure and the latency is exactly 0.
  EXPECT_EQ(invoke(registry, "absent", std::nullopt, json::object()).latency_ms, 0u);
}

}  // namespace
}  // namespace velto::tools
