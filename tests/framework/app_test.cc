/*
 * Exercises App as the meeting point of shared states, windows, events, page commands and exit.
 * Most tests use a fixture whose fake host has the windows "new" and "fx_overlay". Deliveries to
 * pages and to the logging listeners go into one log, so a test can compare the order across both.
 * Command tests install a handler, invoke a name and wait for the reply through a future with a
 * time limit. The handler either takes the call, answering now or from a job, or returns false to
 * decline the name.
 */
#include "framework/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/fake_window_host.h"

namespace velto::framework {
namespace {

using namespace std::chrono_literals;
using testing::DeliveryLog;
using testing::FakeWindowHost;

constexpr auto kNoHang = 10s;  // a reply that takes this long is a hang

Reply ok(std::string json) { return Reply{true, std::move(json)}; }
// Rejection texts travel as JSON, so the plain text is quoted and escaped here before it is
// compared.
Reply err(std::string text) { return Reply{false, nlohmann::json(text).dump()}; }

// Waits with a limit, so a call that is never answered fails its test and does not hang the whole
// run. The early return avoids get(), which would block without end.
Reply settle(std::future<Reply> future) {
  if (future.wait_for(kNoHang) != std::future_status::ready) {
    ADD_FAILURE() << "the call was never settled";
    return Reply{};
  }
  return future.get();
}

// This type and the next have the same field on purpose: the app must tell states apart by type,
// not by shape.
struct ClickController {
  int id = 0;
};
struct RecorderManager {
  int id = 0;
};

class AppTest : public ::testing::Test {
 protected:
  // The order of the two adds is the order in which the tests expect pages to receive an event.
  AppTest() {
    host->add("new");
    host->add("fx_overlay");
    app.set_window_host(host);
  }

  // A listener that writes "<name> <event> <payload>" into the same log as the pages.
  EventListener logging(std::string name) {
    // The listener holds its own shared pointer to the log and its own copy of the name, so it
    // does not reach back into the fixture.
    return [log = log, name](const Event& e) {
      log->add(name + " " + std::string(e.name) + " " + std::string(e.payload_json));
    };
  }

  // Must stay above the host, whose initializer passes this pointer on; members are initialized in
  // the order they are declared.
  std::shared_ptr<DeliveryLog> log = std::make_shared<DeliveryLog>();
  std::shared_ptr<FakeWindowHost> host = std::make_shared<FakeWindowHost>(log);
  App app{AppOptions{"com.example.test", {}}};
};

// --- managed states ---------------------------------------------------------------------------

TEST_F(AppTest, ManagedStatesAreFoundByTypeAndAddedOnce) {
  EXPECT_EQ(app.state<ClickController>(), nullptr);
  auto first = std::make_shared<ClickController>(ClickController{1});
  EXPECT_TRUE(app.manage(first));
  EXPECT_TRUE(app.manage(std::make_shared<RecorderManager>(RecorderManager{7})));
  EXPECT_FALSE(app.manage(std::make_shared<ClickController>(ClickController{2}))) << "second add of a type";
  EXPECT_FALSE(app.manage(std::shared_ptr<int>())) << "a null state";
  EXPECT_EQ(app.state<ClickController>(), first) << "the first state of the type stays";
  // Asking for the const type finds the same object, so a reader need not know how the state was
  // added.
  EXPECT_EQ(app.state<const ClickController>(), first);
  EXPECT_EQ(app.state<RecorderManager>()->id, 7);
  EXPECT_EQ(app.state<int>(), nullptr);
}

TEST_F(AppTest, ManagedStatesOutliveTheirAdderAndServeEveryThread) {
  // A weak pointer keeps nothing alive. Once the block below ends, only the app can still own the
  // state.
  std::weak_ptr<ClickController> watch;
  {
    auto state = std::make_shared<ClickController>(ClickController{3});
    watch = state;
    app.manage(std::move(state));
  }
  std::shared_ptr<ClickController> seen;
  // The join comes before `seen` is read, so the two threads do not touch it at the same time.
  std::thread([&] { seen = app.state<ClickController>(); }).join();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(seen->id, 3);
}

// --- windows ------------------------------------------------------------------------------------

TEST_F(AppTest, WindowsAreFoundByExactLabel) {
  ASSERT_NE(app.window("new"), nullptr);
  EXPECT_EQ(app.window("new")->label(), "new");
  EXPECT_EQ(app.window("New"), nullptr);
  EXPECT_EQ(app.window("fx_overlay "), nullptr);
  // Asserted, not just expected, because the next line indexes the second window.
  ASSERT_EQ(app.windows().size(), 2u);
  EXPECT_EQ(app.windows()[1]->label(), "fx_overlay");
}

TEST(AppWithoutHostTest, HasNoWindowsAndStillReachesListeners) {
  App app(AppOptions{"com.example.test", {}});
  EXPECT_EQ(app.window("new"), nullptr);
  EXPECT_TRUE(app.windows().empty());
  std::vector<std::string> heard;
  app.listen("trace-event", [&](const Event& e) { heard.emplace_back(e.payload_json); });
  EXPECT_TRUE(app.emit("trace-event", "{\"run_id\":1}"));
  // Naming a window is no error even when there is no host at all; the listeners get the event all
  // the same.
  EXPECT_TRUE(app.emit_to("new", "trace-event", "2"));
  EXPECT_EQ(heard, (std::vector<std::string>{"{\"run_id\":1}", "2"}));
}

// --- events -------------------------------------------------------------------------------------

TEST_F(AppTest, EmitReachesEveryPageInOrderThenTheListenersInOrder) {
  app.listen("trace-event", logging("echo"));
  // Listens to a different event and must leave no line, though it was added between the two that
  // do.
  app.listen("config-updated", logging("other"));
  app.listen("trace-event", logging("second"));
  ASSERT_TRUE(app.emit("trace-event", "{\"a\":1}"));
  EXPECT_EQ(log->lines(), (std::vector<std::string>{
                              "new trace-event {\"a\":1}",
                              "fx_overlay trace-event {\"a\":1}",
                              "echo trace-event {\"a\":1}",
                              "second trace-event {\"a\":1}",
                          }));
}

// Records sent together reach each page in one piece and the listeners one by one, in order; a
// payload that is not JSON is refused alone and the others still go.
TEST_F(AppTest, EmitAllHandsEachPageThePayloadsTogetherAndTheListenersOneByOne) {
  struct Case {
    const char* what;
    std::vector<std::string> payloads;
    std::optional<std::string> error;
    std::vector<std::string> lines;
  };
  // Two bad payloads out of four still give a single error, and the pages receive [1, 3] without a
  // gap. When nothing valid is left, the pages get no delivery at all, not even an empty array.
  const Case cases[] = {
      {"all JSON", {"1", "{\"a\":2}", "3"}, std::nullopt,
       {"new trace-event [1, {\"a\":2}, 3]", "fx_overlay trace-event [1, {\"a\":2}, 3]", "echo trace-event 1",
        "echo trace-event {\"a\":2}", "echo trace-event 3"}},
      {"one not JSON", {"1", "{\"a\":", "3", "x"}, "the payload of event trace-event is not JSON text",
       {"new trace-event [1, 3]", "fx_overlay trace-event [1, 3]", "echo trace-event 1", "echo trace-event 3"}},
      {"none JSON", {"{", "}"}, "the payload of event trace-event is not JSON text", {}},
  };
  const ListenerId echo = app.listen("trace-event", logging("echo"));
  for (const auto& c : cases) {
    // The log grows over all cases; this mark lets each case look only at the lines it added.
    auto before = log->lines().size();
    auto sent = app.emit_all("trace-event", c.payloads);
    EXPECT_EQ(sent ? std::nullopt : std::optional<std::string>(sent.error()), c.error) << c.what;
    auto lines = log->lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), c.lines)
        << c.what;
  }
  app.unlisten(echo);
}

// Payloads written by the JSON library go out as emit_all sends them, unread; the name is still checked.
TEST_F(AppTest, WrittenPayloadsAreDeliveredAsEmitAllDeliversThemAndOnlyTheirNameIsChecked) {
  const ListenerId echo = app.listen("trace-event", logging("echo"));
  const std::vector<std::string> payloads = {"1", "{\"a\":2}"};
  ASSERT_TRUE(app.emit_all_written("trace-event", payloads));
  // The lines of the first sending serve as the expected result for the second, which must append
  // the same ones again.
  const auto written = log->lines();
  ASSERT_TRUE(app.emit_all("trace-event", payloads));
  const auto lines = log->lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(written.size()), lines.end()), written);
  // One line for each of the two pages and one for each of the two payloads at the listener.
  // Without this check, two sendings that delivered nothing would also count as equal.
  EXPECT_EQ(written.size(), 4u);
  auto refused = app.emit_all_written("trace event", payloads);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid event name \"trace event\": only letters, digits and -/:_. are allowed");
  EXPECT_EQ(log->lines().size(), lines.size());
  app.unlisten(echo);
}

TEST_F(AppTest, EmitToReachesOneWindowThenTheListeners) {
  app.listen("hotkey-capture-input", logging("echo"));
  ASSERT_TRUE(app.emit_to("fx_overlay", "hotkey-capture-input", "\"F8\""));
  // The send succeeds and the listener still hears it; only the page delivery falls away.
  ASSERT_TRUE(app.emit_to("gone", "hotkey-capture-input", "null")) << "a missing window misses the event";
  EXPECT_EQ(log->lines(), (std::vector<std::string>{
                              "fx_overlay hotkey-capture-input \"F8\"",
                              "echo hotkey-capture-input \"F8\"",
                              "echo hotkey-capture-input null",
                          }));
}

TEST_F(AppTest, EventsAreDeliveredInTheOrderOneThreadSendsThem) {
  app.listen("click_fx", logging("echo"));
  std::thread([&] {
    for (int i = 0; i < 20; ++i) app.emit("click_fx", std::to_string(i));
  }).join();
  auto lines = log->lines();
  ASSERT_EQ(lines.size(), 60u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(lines[3 * i], "new click_fx " + std::to_string(i));
    EXPECT_EQ(lines[3 * i + 2], "echo click_fx " + std::to_string(i));
  }
}

TEST_F(AppTest, UnlistenStopsDelivery) {
  ListenerId id = app.listen("trace-event", logging("echo"));
  app.listen("trace-event", logging("kept"));
  EXPECT_TRUE(app.unlisten(id));
  // An id works once. A used id and one that was never given out both return false and disturb
  // nothing.
  EXPECT_FALSE(app.unlisten(id));
  EXPECT_FALSE(app.unlisten(987654));
  app.emit("trace-event", "1");
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"new trace-event 1", "fx_overlay trace-event 1", "kept trace-event 1"}));
}

TEST_F(AppTest, ListenersMayEmitAndUnlistenFromInsideADelivery) {
  // The id is known only after listen returns, so the lambda takes the variable by reference and
  // reads it during delivery.
  ListenerId self = 0;
  self = app.listen("status-changed", [&](const Event&) {
    // Both calls go back into the app while it is delivering. Holding a plain mutex around the
    // listeners would deadlock here, and walking the live list would break when this entry is
    // removed.
    app.unlisten(self);
    app.emit("click_fx", "{}");
  });
  app.listen("click_fx", logging("echo"));
  app.emit("status-changed", "0");
  app.emit("status-changed", "1");
  auto lines = log->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "echo click_fx {}"), 1) << "the listener ran once, then left";
}

TEST_F(AppTest, RefusesEventsThatCouldNotSafelyReachAPage) {
  app.listen("x", logging("echo"));
  struct Case {
    const char* event;
    const char* payload;
    const char* error;
  };
  // Each row has one fault only: a bad name comes with a good payload, and a bad payload with the
  // good name "x". So the error text shows which check refused it.
  const Case cases[] = {
      {"", "{}", "invalid event name \"\": only letters, digits and -/:_. are allowed"},
      {"trace event", "{}", "invalid event name \"trace event\": only letters, digits and -/:_. are allowed"},
      {"x');alert(1);('", "{}", "invalid event name \"x');alert(1);('\": only letters, digits and -/:_. are allowed"},
      {"x", "", "the payload of event x is not JSON text"},
      {"x", "{\"a\":1", "the payload of event x is not JSON text"},
      {"x", "1);alert(2", "the payload of event x is not JSON text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event + std::string(" / ") + c.payload);
    auto sent = app.emit(c.event, c.payload);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), c.error);
    // The same row goes through emit_to, which must refuse it with the same words.
    auto sent_to = app.emit_to("new", c.event, c.payload);
    ASSERT_FALSE(sent_to);
    EXPECT_EQ(sent_to.error(), c.error);
  }
  // Covers the listener on "x" as well: a refused payload reaches neither pages nor listeners.
  EXPECT_TRUE(log->lines().empty());
  EXPECT_TRUE(valid_event_name("updater.status"));
  EXPECT_TRUE(valid_event_name("fx-capture-rect"));
  // The colon is allowed, as the error text says, so it is the bar that makes this name invalid.
  EXPECT_FALSE(valid_event_name("plugin:event|listen"));
}

TEST_F(AppTest, APageThatCannotBeReachedDoesNotStopTheOthers) {
  // Placed between working windows, so that "last" shows delivery going on after the failure.
  auto broken = host->add("broken");
  broken->fail_with("web view destroyed");
  host->add("last");
  app.listen("trace-event", logging("echo"));
  auto sent = app.emit("trace-event", "5");
  // The call reports the failed window by label although the other pages and the listener were
  // served; an error here does not mean that nothing was sent.
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "window broken: web view destroyed");
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"new trace-event 5", "fx_overlay trace-event 5",
                                                    "last trace-event 5", "echo trace-event 5"}));
}

TEST_F(AppTest, AThrowingListenerDoesNotStopTheOthers) {
  // Added first, so the listener after it runs only if the exception is caught for each listener
  // separately. Unlike an unreachable page, it leaves the result of emit a success.
  app.listen("trace-event", [](const Event&) { throw std::runtime_error("listener bug"); });
  app.listen("trace-event", logging("echo"));
  EXPECT_TRUE(app.emit("trace-event", "1"));
  EXPECT_EQ(log->lines().back(), "echo trace-event 1");
}

TEST_F(AppTest, TheAppIsAnEventEmitter) {
  EventEmitter& emitter = app;
  EXPECT_TRUE(emitter.emit("config-updated", "{}"));
  // One line for each page, as no listener is registered here.
  EXPECT_EQ(log->lines().size(), 2u);
}

// --- commands -----------------------------------------------------------------------------------

TEST_F(AppTest, WithoutAHandlerEveryNameIsNotFound) {
  // With no handler installed the answer is the same as when a handler returns false.
  EXPECT_EQ(settle(app.invoke("get_status", nlohmann::json::object(), "new")), err("Command get_status not found"));
}

TEST_F(AppTest, TheHandlerReceivesTheCallAsThePageSentIt) {
  struct Seen {
    std::string name, label;
    std::optional<nlohmann::json> json;
    std::optional<Bytes> bytes;
    App* app = nullptr;
  };
  // The handler copies what it sees, and the checks run after the replies have been settled.
  std::vector<Seen> seen;
  app.set_command_handler([&](Invocation call) {
    Seen s{call.name(), call.window_label(), std::nullopt, std::nullopt, &call.app()};
    // json() is null for a call that carries bytes, so it has to be tested before it is read.
    if (call.json()) s.json = *call.json();
    if (auto* b = std::get_if<Bytes>(&call.payload())) s.bytes = *b;
    seen.push_back(s);
    call.responder().resolve_json("null");
    return true;
  });
  EXPECT_EQ(settle(app.invoke("set_config", nlohmann::json{{"patch", {{"clickIntervalMs", 50}}}}, "new")), ok("null"));
  // Bytes arrive as bytes: the second call must show no JSON, and 255 must come through unchanged.
  EXPECT_EQ(settle(app.invoke("push_recording_event", Bytes{1, 2, 255}, "fx_overlay")), ok("null"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "set_config");
  EXPECT_EQ(seen[0].label, "new");
  EXPECT_EQ(seen[0].json, (nlohmann::json{{"patch", {{"clickIntervalMs", 50}}}}));
  EXPECT_EQ(seen[0].app, &app);
  EXPECT_EQ(seen[1].label, "fx_overlay");
  EXPECT_FALSE(seen[1].json);
  EXPECT_EQ(seen[1].bytes, (Bytes{1, 2, 255}));
}

// A call read some time after it arrived (a long page message) keeps the time it arrived, which a
// stop and a start are ordered by; one read at once is stamped as it is handed over.
TEST_F(AppTest, ACallKeepsTheTimeItArrived) {
  std::vector<std::chrono::steady_clock::time_point> stamps;
  app.set_command_handler([&](Invocation call) {
    stamps.push_back(call.received_at());
    call.responder().resolve_json("null");
    return true;
  });
  // Three seconds back is far enough that a stamp taken at handover could not equal it.
  const auto arrived = std::chrono::steady_clock::now() - std::chrono::seconds(3);
  std::promise<Reply> first;
  app.invoke("start_recording_replay", nlohmann::json::object(), "new",
             [&](Reply reply) { first.set_value(std::move(reply)); }, arrived);
  EXPECT_EQ(settle(first.get_future()), ok("null"));
  // Taken before the call, so the stamp can only be equal or later; steady_clock never runs
  // backwards.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(settle(app.invoke("stop_recording_replay", nlohmann::json::object(), "new")), ok("null"));
  ASSERT_EQ(stamps.size(), 2u);
  EXPECT_EQ(stamps[0], arrived);
  EXPECT_GE(stamps[1], before);
}

// The dispatcher's three paths: answer at once, hand the call to a job, or decline the name.
TEST_F(AppTest, CallsAreAnsweredSynchronouslyFromJobsOrRejectedAsNotFound) {
  std::latch job_may_answer(1);
  app.set_command_handler([&](Invocation call) {
    if (call.name() == "get_status") {
      call.responder().resolve_json("{\"running\":false}");
      return true;
    }
    if (call.name() == "check_update") {
      // The lambda captures nothing and takes the call and the latch as parameters. Parameters are
      // kept in the coroutine frame, while captures would live in the lambda object, a temporary
      // that is gone at the end of this statement although the job still runs. The latch goes by
      // reference, so it must outlive the job.
      app.jobs().spawn([](Invocation call, std::latch& gate) -> Task<void> {
        co_await JobRuntime::sleep(1ms);
        // Blocks its thread instead of suspending the job, and so holds the answer back until the
        // test counts the latch down.
        gate.wait();
        call.responder().reject_json("{\"error_code\":\"UPDATER_CHECK_FAILED\"}");
      }(std::move(call), job_may_answer));
      return true;
    }
    return false;
  });

  auto pending = app.invoke("check_update", nlohmann::json::object(), "new");
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout) << "the job's call stays pending";
  EXPECT_EQ(settle(app.invoke("get_status", nlohmann::json::object(), "new")), ok("{\"running\":false}"))
      << "a synchronous command is not held up by the pending job";
  // Names are matched exactly, including case. The empty name below is looked up like any other,
  // which leaves two spaces in its message.
  EXPECT_EQ(settle(app.invoke("Get_status", nlohmann::json::object(), "new")), err("Command Get_status not found"));
  EXPECT_EQ(settle(app.invoke("", nlohmann::json::object(), "new")), err("Command  not found"));
  // Opened only after the other calls were answered, which proves that they did not wait for the
  // job.
  job_may_answer.count_down();
  EXPECT_EQ(settle(std::move(pending)), (Reply{false, "{\"error_code\":\"UPDATER_CHECK_FAILED\"}"}));
}

TEST_F(AppTest, AHandlerThatThrowsLeavesNoCallPending) {
  app.set_command_handler([](Invocation) -> bool { throw std::runtime_error("handler bug"); });
  // The page is told only that no answer came; the text of the exception is not passed on.
  EXPECT_EQ(settle(app.invoke("get_status", nlohmann::json::object(), "new")),
            err("Command get_status ended without an answer"));
}

TEST_F(AppTest, AJobCutOffByShutdownRejectsItsCall) {
  std::latch started(1);
  app.set_command_handler([&](Invocation call) {
    app.jobs().spawn([](Invocation call, std::latch& started) -> Task<void> {
      started.count_down();
      // An hour is far beyond the limit in settle, so the reply can come only from the shutdown,
      // not from the job reaching its resolve.
      co_await JobRuntime::sleep(1h);
      call.responder().resolve_json("null");
    }(std::move(call), started));
    return true;
  });
  auto pending = app.invoke("run_runtime_task", nlohmann::json::object(), "new");
  // Without this wait the shutdown could come before the job has begun, and the test would not
  // cover a job cut off midway.
  started.wait();
  EXPECT_EQ(app.shutdown(), 0u);
  EXPECT_EQ(settle(std::move(pending)), err("Command run_runtime_task ended without an answer"));
  // After shutdown a job cannot start; the call it would have owned is still settled.
  EXPECT_EQ(settle(app.invoke("download_update", nlohmann::json::object(), "new")),
            err("Command download_update ended without an answer"));
}

// --- exit ---------------------------------------------------------------------------------------

TEST_F(AppTest, ExitPassesTheFirstRequestedCodeToTheEventLoop) {
  EXPECT_EQ(app.exit_code(), std::nullopt);
  std::vector<int> loop_told;
  app.set_exit_handler([&](int code) { loop_told.push_back(code); });
  app.exit(0);
  app.exit(3);
  EXPECT_EQ(app.exit_code(), 0);
  // The second request is passed on too, but with the first code: exit(3) tells the loop 0 again.
  EXPECT_EQ(loop_told, (std::vector<int>{0, 0}));
}

TEST(AppExitTest, AnExitRequestedBeforeTheLoopExistsIsKept) {
  App app(AppOptions{"com.example.test", {}});
  // No exit handler is set here, so the code must be stored by the app for a loop that asks later.
  app.exit(101);
  EXPECT_EQ(app.exit_code(), 101);
}

// --- folders ------------------------------------------------------------------------------------

TEST_F(AppTest, FoldersAreNamedAfterTheIdentifier) {
  auto config = app.path().app_config_dir();
  ASSERT_TRUE(config) << config.error();
  // Only the last part is compared, since the folders above it depend on the user's environment.
  EXPECT_EQ(config->filename(), "com.example.test");
  EXPECT_EQ(app.identifier(), "com.example.test");
}

}  // namespace
}  // namespace velto::framework
