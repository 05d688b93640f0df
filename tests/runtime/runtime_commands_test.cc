#include "runtime/runtime_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/runtime_flags.h"
#include "runtime_fixture.h"
#include "support/eventually.h"

namespace velto::runtime {
namespace {

using namespace std::chrono_literals;
using testing::located;
using testing::ScriptedWorld;

// The start of a run through its command, against a scripted world that finds the target at once:
// each case asks for a stop at one moment of the start and reads the run's result.
class RunRuntimeTaskCommandTest : public ::testing::Test {
 protected:
  RunRuntimeTaskCommandTest() {
    // One set whose variant the run finds at once on the desktop, and clicks.
    config::AppConfig config;
    config.behavior.runtime_tracking_enabled = false;
    config::TemplateVariant variant;
    variant.template_ref = world.ref("a.png");
    variant.target_spec = config::TemplateTargetSpec{};
    config.behavior.template_sets = {{"set-1", std::nullopt, {variant}}};
    config.behavior.mode_state = config::ModeState{};
    config.behavior.mode_state->dynamic_track = config::ModeStateDynamicTrack{"set-1", world.ref("a.png")};
    controller = std::make_shared<click_controller::ClickController>(
        std::make_shared<config::SettingsStore>(world.templates.path() / "config.json", config), click_controller::ClickPlatform{});
    world.script("locate_target", [](const tools::ToolContext&, const nlohmann::json&) { return located(300, 400, 0.95); });
    listener = app.listen("trace-event", [this](const framework::Event& event) {
      auto record = nlohmann::json::parse(event.payload_json);
      if (record["event"] == "runtime.result") result.set_value(record["payload"]);
    });
  }
  ~RunRuntimeTaskCommandTest() override {
    app.unlisten(listener);
    runtime_active_flag().store(false);
  }

  // Starts a run whose overlay and task building call `at_overlay` and `at_build`, and returns the
  // run's runtime.result once `after_answer` has run.
  nlohmann::json run(const std::function<void()>& at_overlay, const std::function<void()>& at_build,
                     const std::function<void()>& after_answer) {
    auto env = world.environment();
    auto desktop = env.desktop_window;
    env.desktop_window = [desktop, at_build] {
      if (at_build) at_build();
      return desktop();
    };
    StartOptions options{[at_overlay] {
                           if (at_overlay) at_overlay();
                         },
                         std::make_shared<const RunEnvironment>(std::move(env))};
    auto answer = run_runtime_task_command(app, *controller, recorder, "test", std::move(options));
    EXPECT_TRUE(answer) << answer.error();
    if (after_answer) after_answer();
    auto future = result.get_future();
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready) << "no runtime.result";
    return future.get();
  }

  ScriptedWorld world;
  framework::App app{framework::AppOptions{"com.velto.test", {}}};
  std::shared_ptr<click_controller::ClickController> controller;
  click_controller::NoRecorder recorder;
  std::promise<nlohmann::json> result;
  framework::ListenerId listener = 0;
};

TEST_F(RunRuntimeTaskCommandTest, AStopSentAnywhereBetweenTheAcceptAndTheRunEndsTheRunWithoutAClick) {
  const std::function<void()> page_stop = [] { stop_runtime_task_command(std::string("test")); };
  const std::function<void()> panic_stop = [] { request_stop(); };
  struct Case {
    const char* name;
    std::function<void()> stop;
    int at;  // 0: while the overlay comes up, 1: while the task is built, 2: once the command answered
  };
  const Case cases[] = {
      {"page stop while the overlay comes up", page_stop, 0},
      {"page stop while the task is built", page_stop, 1},
      {"page stop in the start delay", page_stop, 2},
      {"panic stop while the overlay comes up", panic_stop, 0},
      {"panic stop while the task is built", panic_stop, 1},
      {"panic stop in the start delay", panic_stop, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    result = {};
    world.calls.clear();
    auto result_payload = run(c.at == 0 ? c.stop : nullptr, c.at == 1 ? c.stop : nullptr, c.at == 2 ? c.stop : nullptr);
    EXPECT_EQ(result_payload["status"], "Aborted");
    EXPECT_EQ(result_payload["stop_reason"], "user_stop");
    const auto called = world.tools_called();
    EXPECT_EQ(std::count(called.begin(), called.end(), "click"), 0) << "a click after the stop";
    // The next case starts once this run has given the runtime back.
    ASSERT_TRUE(testing::eventually([] { return !runtime_active(); }));
  }
}

TEST_F(RunRuntimeTaskCommandTest, AStopSentBeforeTheStartDoesNotReachTheRun) {
  stop_runtime_task_command(std::string("test"));
  auto result_payload = run(nullptr, nullptr, nullptr);
  EXPECT_EQ(result_payload["status"], "Completed");
  EXPECT_EQ(world.tools_called().back(), "click");
}

}  // namespace
}  // namespace velto::runtime
