/*
 * Runs a small command table through an App and compares each reply, answer or rejection, with its
 * exact expected text. test_table() supplies the rows, and the DispatcherTest fixture installs
 * them on a fresh App together with the shared Counter and Gate that some row bodies use. Most
 * tests send a name and a payload through call() and compare the settled Reply, while the Counter
 * shows whether a body ran and the Gate holds a job open. Payloads go in as JSON values or as text
 * read by the page bridge, and both must give the same reply. The last two tests check the table's
 * own rules on names without an App.
 */
#include "main/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/gtk/page_bridge.h"
#include "framework/responder.h"
#include "main/call.h"
#include "config/capture_rect.h"
#include "main/command_table.h"
#include "recording/recorded_event.h"

namespace velto::main {
namespace {

using framework::Reply;
using testing::answer;
using testing::call;
using testing::rejection;
using testing::rejection_object;

// The arguments of a page's message as the bridge hands them on: read once, from the text.
framework::Payload page_arguments(const std::string& args_text) {
  // The text is wrapped into a whole message, so {"first":1} becomes
  // {"cmd":"x","args":{"first":1}}. The name x is a filler: the arguments alone are kept, and the
  // caller sends them under the command it wants.
  auto call = framework::gtk::parse_page_message(R"({"cmd":"x","args":)" + args_text + "}");
  // The function returns a value, so a fatal ASSERT cannot be used here. A message the bridge
  // refuses is recorded as a failure, and the caller goes on with a null payload.
  if (!call) {
    ADD_FAILURE() << args_text << ": " << call.error();
    return nlohmann::json();
  }
  return std::move(call->args);
}

// The state a row fetches; counts how often a body ran.
struct Counter {
  // Atomic because a test reads the count while bodies may run on other threads.
  std::atomic<int> runs = 0;
};
// No instance is handed to app.manage, so a row that asks for this type finds no state.
struct NeverManaged {};

// A latch opens once and cannot be closed again, so each test needs its own Gate, which the
// fixture provides.
struct Gate {
  std::latch open{1};
};

// Each call builds a new table, so a test can install or dispatch on a table of its own beside the
// fixture's. The rows are chosen by outcome: plain answers, argument reading, missing state,
// errors as text or object, invalid text, exceptions and jobs.
CommandTable test_table() {
  CommandTable table;
  table.add(command("get_status").sync([] { return nlohmann::json{{"status", "stopped"}}; }));
  // The body's parameters follow the order of the row's sources: app, state, first, second. The
  // quoted keys are the names that appear in rejections.
  table.add(command("read_in_order", app_handle("appHandle"), state<Counter>("state"), arg<std::int32_t>("first"),
                    optional_arg<std::string>("second"))
                .sync([](framework::App&, Counter& counter, std::int32_t first, std::optional<std::string> second) {
                  ++counter.runs;
                  // An absent second is written as an explicit null, so the answer has both keys
                  // in either case.
                  return nlohmann::json{{"first", first}, {"second", second ? nlohmann::json(*second) : nlohmann::json()}};
                }));
  table.add(command("read_rect", arg<config::CaptureRect>("rect")).sync([](config::CaptureRect rect) { return rect.x; }));
  // Answering with the number of events shows that the request was read to its end, not just
  // accepted.
  table.add(command("count_replay_events", arg<recording::RecordingReplayRequest>("request"))
                .sync([](recording::RecordingReplayRequest request) { return request.events.size(); }));
  // Counter is managed and listed first, so the lookup gets past it and fails on recorder. A body
  // that ran anyway would show in the count.
  table.add(command("needs_missing_state", state<Counter>("state"), state<NeverManaged>("recorder"))
                .sync([](Counter& counter, NeverManaged&) { ++counter.runs; }));
  table.add(command("answer_unit").sync([] {}));
  table.add(command("answer_text_error").sync([]() -> std::expected<int, std::string> { return std::unexpected("boom"); }));
  table.add(command("answer_object_error").sync([]() -> std::expected<int, ErrorObject> {
    return std::unexpected(ErrorObject{"unavailable"});
  }));
  // The bytes ff and fe cannot occur in UTF-8, so the JSON library refuses to write this string as
  // text.
  table.add(command("answer_invalid_text").sync([] { return std::string("\xff\xfe"); }));
  table.add(command("answer_invalid_error_object").sync([]() -> std::expected<int, ErrorObject> {
    return std::unexpected(ErrorObject{"unavailable\xff"});
  }));
  // The return type is spelled out because a lambda that just throws would be deduced as returning
  // void, which is another kind of row.
  table.add(command("body_that_throws").sync([]() -> int { throw std::runtime_error("internal fault"); }));
  // The wait blocks the thread that runs the job, unlike the sleep in async_duration, which
  // suspends a coroutine.
  table.add(command("wait_for_gate", state<Gate>("gate")).async([](Gate& gate) {
    gate.open.wait();
    return std::string("opened");
  }));
  table.add(command("async_duration", optional_arg<std::uint64_t>("durationMs"))
                .async([](std::optional<std::uint64_t> duration) -> framework::Task<std::expected<std::uint64_t, ErrorObject>> {
                  // The suspension makes the answer come from a resumed job and not from the first
                  // run of the body.
                  co_await framework::JobRuntime::sleep(std::chrono::milliseconds(1));
                  // An empty optional does not compare equal to 0, so an absent duration passes
                  // this line and becomes 3000, while a given 0 is refused and 25 is returned as
                  // 25.
                  if (duration == 0) co_return std::unexpected(ErrorObject{"zero"});
                  co_return duration.value_or(3000);
                }));
  return table;
}

// GoogleTest builds a new fixture for each test, so every test starts with a zero count, a closed
// gate and an App that has not been shut down.
class DispatcherTest : public ::testing::Test {
 protected:
  // The members below are initialised before this body runs, so the states exist when they are
  // managed. The tests keep their own pointers to them, which is how they read the count and open
  // the gate.
  DispatcherTest() {
    app.manage(counter);
    app.manage(gate);
    install_dispatcher(app, std::make_shared<const CommandTable>(test_table()));
  }

  framework::App app{framework::AppOptions{"com.velto.test", {}}};
  std::shared_ptr<Counter> counter = std::make_shared<Counter>();
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

TEST_F(DispatcherTest, MatchesNamesExactlyByteForByte) {
  EXPECT_EQ(call(app, "get_status"), answer(R"({"status":"stopped"})"));
  // The NUL case needs the explicit length 11, ten letters and signs plus the NUL. Built from a
  // plain literal, the string would end at the NUL and match the real command.
  const std::vector<std::string> unmatched = {
      "Get_status",                     // a letter in upper case
      "get_statuS",                     // the last letter in upper case
      "GET_STATUS",                     // all upper case
      "get_status ",                    // trailing blank
      " get_status",                    // leading blank
      "get_statu",                      // cut short by one letter
      "get-status",                     // another separator
      std::string("get_status\0", 11),  // a NUL byte after the name
      "",                               // the empty name
  };
  // The rejection repeats the name exactly as it was sent, blanks and NUL included.
  for (const auto& name : unmatched) {
    EXPECT_EQ(call(app, name), rejection("Command " + name + " not found")) << "name: " << name;
  }
}

TEST_F(DispatcherTest, ReportsWhetherARowTookTheCall) {
  const CommandTable table = test_table();
  // call() gives back just the reply, so this helper calls dispatch_command itself to see its
  // result as well.
  auto dispatch = [&](std::string name, nlohmann::json payload) {
    // The callback holds this promise by reference, so the helper must not return before the reply
    // has arrived; settling the future in the return statement ensures that.
    std::promise<Reply> reply;
    auto [responder, ticket] = framework::Responder::open(name, [&reply](Reply r) { reply.set_value(std::move(r)); });
    const bool handled =
        dispatch_command(table, framework::Invocation(app, name, std::move(payload), "new", std::move(responder)));
    // The ticket can be told the result only once dispatch_command has returned, and the reply is
    // awaited after that.
    ticket.handler_returned(handled);
    return std::pair{handled, testing::settle(reply.get_future())};
  };
  // The empty braces make a null payload, which does no harm here because neither of the first two
  // calls reads an argument.
  EXPECT_EQ(dispatch("no_such_command", {}), std::pair(false, rejection("Command no_such_command not found")));
  EXPECT_EQ(dispatch("answer_unit", {}), std::pair(true, answer("null")));
  // An asynchronous command is taken before its arguments are read; its job rejects them later.
  EXPECT_EQ(dispatch("async_duration", {{"durationMs", -1}}),
            std::pair(true, rejection("invalid args `durationMs` for command `async_duration`: invalid value: integer "
                                      "`-1`, expected u64")));
}

TEST_F(DispatcherTest, AnObserverHearsEveryCallAfterItWasDispatched) {
  std::vector<std::string> heard;
  // Installs a second dispatcher on the fixture's app, this time with an observer. It writes to
  // heard by reference, so calls must not outlive this test's body.
  install_dispatcher(app, std::make_shared<const CommandTable>(test_table()), [&](const std::string& name, bool taken) {
    heard.push_back(name + (taken ? " taken" : " not found"));
  });
  EXPECT_EQ(call(app, "answer_text_error"), rejection("boom"));
  EXPECT_EQ(call(app, "no_such_command"), rejection("Command no_such_command not found"));
  EXPECT_EQ(call(app, "read_in_order", nlohmann::json{{"first", "x"}}),
            rejection("invalid args `first` for command `read_in_order`: invalid type: string \"x\", expected i32"));
  EXPECT_EQ(heard, (std::vector<std::string>{"answer_text_error taken", "no_such_command not found",
                                             "read_in_order taken"}))
      << "a rejected call was still taken by its row";
}

// The payload holds either a JSON value or raw bytes, and the loop below treats the two
// differently.
struct ArgumentCase {
  const char* what;
  framework::Payload payload;
  Reply reply;
};

TEST_F(DispatcherTest, ReadsArgumentsInOrderAndRejectsTheFirstThatFails) {
  // Shared by the cases where the key cannot be found: an empty object, a payload that is no
  // object, or a key in another case. A key that is present but null gets the type error instead.
  const std::string missing_first =
      "invalid args `first` for command `read_in_order`: command read_in_order missing required key first";
  // -2147483648 is the smallest 32-bit value and is accepted, while 2147483648 is one above the
  // largest and must be refused, not wrapped around. The last case has two bad arguments and
  // expects the words for first alone.
  const std::vector<ArgumentCase> cases = {
      {"both given", nlohmann::json{{"first", 7}, {"second", "x"}}, answer(R"({"first":7,"second":"x"})")},
      {"optional absent", nlohmann::json{{"first", -2147483648LL}}, answer(R"({"first":-2147483648,"second":null})")},
      {"optional null", nlohmann::json{{"first", 1}, {"second", nullptr}}, answer(R"({"first":1,"second":null})")},
      {"other keys ignored", nlohmann::json{{"first", 1}, {"second", "y"}, {"third", true}},
       answer(R"({"first":1,"second":"y"})")},
      {"empty object", nlohmann::json::object(), rejection(missing_first)},
      {"array payload", nlohmann::json::array({1, "x"}), rejection(missing_first)},
      {"null payload", nlohmann::json(), rejection(missing_first)},
      {"text payload", nlohmann::json("first"), rejection(missing_first)},
      {"key in another case", nlohmann::json{{"First", 1}}, rejection(missing_first)},
      {"bytes payload", framework::Bytes{'{', '}'},
       rejection("invalid args `first` for command `read_in_order`: command read_in_order expected a value for key "
                 "first but the IPC call used a bytes payload")},
      {"number sent as text", nlohmann::json{{"first", "1"}},
       rejection(R"(invalid args `first` for command `read_in_order`: invalid type: string "1", expected i32)")},
      {"beyond 32 bits", nlohmann::json{{"first", 2147483648LL}},
       rejection("invalid args `first` for command `read_in_order`: invalid value: integer `2147483648`, expected i32")},
      {"not an integer", nlohmann::json{{"first", 1.5}},
       rejection("invalid args `first` for command `read_in_order`: invalid type: floating point `1.5`, expected i32")},
      {"required null", nlohmann::json{{"first", nullptr}},
       rejection("invalid args `first` for command `read_in_order`: invalid type: null, expected i32")},
      {"optional of the wrong type", nlohmann::json{{"first", 1}, {"second", 5}},
       rejection("invalid args `second` for command `read_in_order`: invalid type: integer `5`, expected a string")},
      {"first failure wins", nlohmann::json{{"first", "bad"}, {"second", 5}},
       rejection(R"(invalid args `first` for command `read_in_order`: invalid type: string "bad", expected i32)")},
  };
  for (const auto& c : cases) {
    // The count keeps growing over the cases, and a good case runs the body twice, so each round
    // measures from its own start.
    const int runs_before = counter->runs;
    EXPECT_EQ(call(app, "read_in_order", c.payload), c.reply) << c.what;
    EXPECT_EQ(counter->runs - runs_before, c.reply.ok ? 1 : 0) << c.what << ": the body runs only with every argument";
    // The same arguments as a page writes them, read into a tree by the bridge and not again.
    const auto* value = std::get_if<nlohmann::json>(&c.payload);
    // Bytes have no JSON text a page could write, so that case ends here.
    if (value == nullptr) continue;
    EXPECT_EQ(call(app, "read_in_order", page_arguments(value->dump())), c.reply) << c.what << ", written by a page";
  }
}

// A page's payload as it wrote it: a key given twice reaches the reader, at the top or inside a
// record, where the parsed value would have kept the last one.
TEST_F(DispatcherTest, AKeyGivenTwiceInTheWrittenPayloadIsRejectedByTheReader) {
  struct Case {
    const char* what;
    std::string name;
    std::string written;
    Reply reply;
  };
  // Neither value wins when a wanted key is repeated: first given as 1 and then 2 is refused.
  // Inside a record the rejection names the argument, rect, and then the repeated field, x.
  const Case cases[] = {
      {"an argument given twice", "read_in_order", R"({"first":1,"first":2})",
       rejection("invalid args `first` for command `read_in_order`: duplicate field `first`")},
      {"an optional argument given twice", "read_in_order", R"({"first":1,"second":"a","second":"b"})",
       rejection("invalid args `second` for command `read_in_order`: duplicate field `second`")},
      {"a field given twice inside a record", "read_rect", R"({"rect":{"x":1,"y":2,"w":3,"h":4,"x":5}})",
       rejection("invalid args `rect` for command `read_rect`: duplicate field `x`")},
      {"another key given twice is ignored like any other key", "read_in_order", R"({"first":1,"third":1,"third":2})",
       answer(R"({"first":1,"second":null})")},
      {"errors carry no position in the page's text", "read_in_order", R"({"first":1,"second":[1]})",
       rejection("invalid args `second` for command `read_in_order`: invalid type: sequence, expected a string")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(call(app, c.name, page_arguments(c.written)), c.reply);
  }
}

// A recording sent back to be played is read once, from the bridge's tree: a bad event anywhere in
// it, the last included, refuses the whole request with the reader's words, the same words as for
// the request given as a value; a key given twice in an event is refused as well.
TEST_F(DispatcherTest, AReplayRequestWrittenByAPageIsReadWholeOrRefused) {
  // The extra text goes in before the closing brace, so it must begin with a comma. The time is
  // ten times the index, so event(200) has timeMs 2000.
  const auto event = [](int at, const std::string& extra = "") {
    return R"({"eventType":"mouse.move","ts":"2026-12-19T00:00:00+00:00","timeMs":)" + std::to_string(at * 10) +
           R"(,"coords":{"windowX":1,"windowY":2},"data":{"coord_space":"client"})" + extra + "}";
  };
  const auto request = [&](const std::string& last) {
    std::string events;
    // Each of the 200 good events brings its trailing comma, so the last one can be appended
    // directly, which makes 201 events in all.
    for (int i = 0; i < 200; ++i) events += event(i) + ",";
    return R"({"request":{"sessionId":"s","replayMode":"fixed","replayCount":1,"events":[)" + events + last + "]}}";
  };
  const std::string refused = "invalid args `request` for command `count_replay_events`: ";
  const struct {
    const char* what;
    std::string args;
    Reply reply;
    bool as_value = true;  // false where a parsed value cannot hold what the page wrote
  } cases[] = {
      {"a whole request", request(event(200)), answer("201")},
      {"the last event's time as text", request(R"({"eventType":"key.up","ts":"t","timeMs":"9"})"),
       rejection(refused + R"(invalid type: string "9", expected u64)")},
      {"the last event without its type", request(R"({"ts":"t","timeMs":9})"),
       rejection(refused + "missing field `eventType`")},
      {"the last event not a record", request("7"),
       rejection(refused + "invalid type: integer `7`, expected struct RecordedEvent")},
      {"a key given twice in the last event", request(event(200, R"(,"timeMs":5)")),
       rejection(refused + "duplicate field `timeMs`"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(call(app, "count_replay_events", page_arguments(c.args)), c.reply);
    // For the repeated timeMs, json::parse would keep 5 and drop 2000, and the request would then
    // count as a good one with 201 events.
    if (c.as_value) {
      EXPECT_EQ(call(app, "count_replay_events", nlohmann::json::parse(c.args)), c.reply);
    }
  }
}

TEST_F(DispatcherTest, RejectsAMissingSharedStateByItsKeyBeforeTheBodyRuns) {
  EXPECT_EQ(call(app, "needs_missing_state"),
            rejection("state not managed for field `recorder` on command `needs_missing_state`"));
  EXPECT_EQ(counter->runs, 0);
}

TEST_F(DispatcherTest, AnswersUnitAsNullAndErrorsAsTextsOrObjects) {
  EXPECT_EQ(call(app, "answer_unit"), answer("null"));
  EXPECT_EQ(call(app, "answer_text_error"), rejection("boom"));
  EXPECT_EQ(call(app, "answer_object_error"), rejection_object(R"({"error_code":"unavailable"})"));
}

TEST_F(DispatcherTest, AnAnswerThatIsNotJsonBecomesAJsonError) {
  // The wording after the prefix comes from the JSON library, so the prefix alone is compared.
  // Parsing the reply also checks that the rejection is itself a valid JSON string.
  const Reply reply = call(app, "answer_invalid_text");
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(nlohmann::json::parse(reply.json).get<std::string>().starts_with("JSON error: ")) << reply.json;
  EXPECT_EQ(call(app, "answer_invalid_error_object"), rejection("JSON error: the error value is not valid JSON text"));
}

TEST_F(DispatcherTest, ABodyThatThrowsIsRejectedAndTheProgramGoesOn) {
  EXPECT_EQ(call(app, "body_that_throws"), rejection("command body_that_throws failed: internal fault"));
  // A second call on the same App shows that the exception did not stop the dispatcher.
  EXPECT_EQ(call(app, "answer_unit"), answer("null"));
}

TEST_F(DispatcherTest, AsynchronousCommandsAnswerFromTheirJobs) {
  EXPECT_EQ(call(app, "async_duration"), answer("3000"));
  EXPECT_EQ(call(app, "async_duration", nlohmann::json{{"durationMs", 25}}), answer("25"));
  EXPECT_EQ(call(app, "async_duration", nlohmann::json{{"durationMs", 0}}), rejection_object(R"({"error_code":"zero"})"));
  // The argument is read inside the job, yet the rejection has the same form as for a synchronous
  // row.
  EXPECT_EQ(call(app, "async_duration", nlohmann::json{{"durationMs", "25"}}),
            rejection(R"(invalid args `durationMs` for command `async_duration`: invalid type: string "25", expected u64)"));
}

TEST_F(DispatcherTest, ASlowJobNeverDelaysASynchronousCommand) {
  // invoke returns a future at once, whereas call() would wait for a reply that cannot come while
  // the gate is closed.
  auto slow = app.invoke("wait_for_gate", nlohmann::json::object(), "new");
  // The job holds a worker until the gate opens; synchronous commands answer meanwhile.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call(app, "get_status"), answer(R"({"status":"stopped"})"));
  // A wait of zero is a poll: timeout means the job is still unanswered after the three
  // synchronous replies.
  EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // The gate must open before the future is settled, or the job would stay blocked and the wait
  // could not succeed.
  gate->open.count_down();
  EXPECT_EQ(testing::settle(std::move(slow)), answer(R"("opened")"));
}

TEST_F(DispatcherTest, AnAsynchronousCallAfterShutdownIsRejectedNotLost) {
  app.shutdown();
  // The expected text comes from the framework's own function, so the test follows its wording.
  // What matters is that the caller gets a reply at all.
  EXPECT_EQ(call(app, "async_duration"), rejection(framework::command_unanswered_text("async_duration")));
}

TEST(CommandTableTest, RefusesARepeatedOrMalformedNameAsAFault) {
  // EXPECT_DEATH runs the block in a child process, so the fault does not end the test program.
  // The second argument is a pattern looked for in the child's error output, which must therefore
  // contain the offending name.
  EXPECT_DEATH(
      {
        CommandTable table;
        table.add(command("answer_unit").sync([] {}));
        table.add(command("answer_unit").sync([] {}));
      },
      "answer_unit");
  EXPECT_DEATH(CommandTable().add(command("Answer_unit").sync([] {})), "Answer_unit");
}

TEST(CommandTableTest, TellsCommandNamesFromOtherTexts) {
  // The lengths bracket the accepted range: 8 and 35 bytes pass, 7 and 36 do not. The other
  // refusals are an upper-case letter, a digit, a hyphen, and an underscore that is leading,
  // trailing or doubled.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"exit_app", true},
      {"request_input_monitoring_permission", true},  // 35 bytes
      {"get_info", true},
      {"get_inf", false},                                // 7 bytes
      {"request_input_monitoring_permissions", false},  // 36 bytes
      {"get_Status", false},
      {"get_status2", false},
      {"_get_status", false},
      {"get_status_", false},
      {"get__status", false},
      {"get-status", false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(valid_command_name(name), valid) << name;
}

}  // namespace
}  // namespace velto::main
