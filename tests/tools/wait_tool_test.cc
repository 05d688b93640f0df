// The wait tool: refusals without waiting, the wait's length, and a wait ended by the caller's stop
// request.
#include "tools/builtins/wait_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tools/latency.h"
#include "tools/tool_registry.h"

namespace velto::tools {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(WaitToolTest, RefusesAnythingButANonNegativeIntegerWithoutWaiting) {
  for (const json& args : {json{{"ms", -1}}, json{{"ms", 2.5}}, json::parse(R"({"ms":1e2})"),
                           json::parse(R"({"ms":100.0})"), json{{"ms", "300"}}, json{{"ms", nullptr}},
                           json::object(), json::array(), json(nullptr)}) {
    const Stopwatch stopwatch;
    const auto result = WaitTool().execute({}, args);
    EXPECT_EQ(result.error_code, "INVALID_ARGUMENT") << args;
    EXPECT_EQ(result.data, json::object()) << args;
    EXPECT_LT(stopwatch.elapsed_ms(), 50u) << args;
  }
}

TEST(WaitToolTest, WaitsTheRequestedTime) {
  const auto zero = WaitTool().execute({}, json{{"ms", 0}});
  EXPECT_TRUE(zero.success);
  EXPECT_EQ(zero.data, (json{{"waited_ms", 0}}));

  const auto started = std::chrono::steady_clock::now();
  const auto result = WaitTool().execute({}, json{{"ms", 250}});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.data.dump(), R"({"waited_ms":250})");
  EXPECT_GE(result.latency_ms, 250u);
  EXPECT_GE(took, 250ms);
}

TEST(WaitToolTest, TheCallersStopRequestEndsTheWaitEarly) {
  std::stop_source stop;
  ToolRegistry registry("s", 1);
  registry.register_tool(std::make_unique<WaitTool>());
  registry.set_stop_token(stop.get_token());
  // Taken before the stopper starts its 50 ms, so the wait cannot seem shorter than them.
  const auto started = std::chrono::steady_clock::now();
  std::jthread stopper([&] {
    // The stop comes after a real pause; on a loaded machine it comes later, still long before the
    // 60 s the wait asks for, so the pause cannot make the test fail.
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  const auto result = invoke(registry, "wait", std::nullopt, json{{"ms", 60000}});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.error_code, "CANCELLED");
  EXPECT_EQ(result.data, json::object());
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, 1s);

  // A request made before the call: no wait at all.
  EXPECT_EQ(invoke(registry, "wait", std::nullopt, json{{"ms", 60000}}).error_code, "CANCELLED");
}

TEST(WaitToolTest, Definition) {
  const auto definition = WaitTool().definition();
  EXPECT_EQ(definition.name, "wait");
  EXPECT_EQ(definition.description, "等待指定毫秒数");
  EXPECT_EQ(definition.parameters.dump(),
            R"({"properties":{"ms":{"description":"等待毫秒数","type":"number"}},"required":["ms"],"type":"object"})");
}

}  // namespace
}  // namespace velto::tools
