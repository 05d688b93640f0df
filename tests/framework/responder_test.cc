/*
 * Exercises the promise that a call opened with Responder::open reaches its sink once, whoever
 * answers it and in whatever order. Opening yields a responder, which carries the answer, and a
 * ticket, on which the test plays the dispatcher and reports whether the handler took the call.
 * Except where the sink itself throws, replies land in a Replies collector, and comparing its
 * whole list makes a missing reply fail as surely as a doubled one. The cases run from the forms
 * of an answer through release without one to answers that race.
 */
#include "framework/responder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::framework {
namespace {

// Collects every Reply a call produces; a correct call produces exactly one.
struct Replies {
  // The sink can run on another thread, as in the release and race tests, so the append and the
  // copy both take this lock.
  std::mutex mutex;
  std::vector<Reply> got;

  // The sink keeps a pointer to this object, and a responder that dies unanswered still calls it.
  // Declare the Replies before the responder and ticket so that it is destroyed after them.
  ReplySink sink() {
    return [this](Reply r) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(r));
    };
  }
  std::vector<Reply> all() {
    std::lock_guard lock(mutex);
    return got;
  }
};

Reply ok(std::string json) { return Reply{true, std::move(json)}; }
// Takes plain text, unlike ok, and dump() adds the quotes and escapes: err("no") carries the four
// characters "no" with its quotes.
Reply err(std::string text) { return Reply{false, nlohmann::json(text).dump()}; }

TEST(ResponderTest, SettlesOnceAndRefusesEveryLaterAnswer) {
  Replies replies;
  auto [responder, ticket] = Responder::open("get_status", replies.sink());
  EXPECT_FALSE(responder.settled());
  EXPECT_TRUE(responder.resolve_json("{\"running\":false}"));
  EXPECT_TRUE(responder.settled());
  EXPECT_FALSE(responder.resolve_json("null"));
  EXPECT_FALSE(responder.reject("late"));
  EXPECT_FALSE(responder.reject_json("{\"error_code\":\"X\"}"));
  // The call is settled by now, so neither report may add the "not found" or "ended without an
  // answer" rejection.
  ticket.handler_returned(true);
  ticket.handler_returned(false);  // a second report changes nothing
  EXPECT_EQ(replies.all(), std::vector<Reply>{ok("{\"running\":false}")});
}

TEST(ResponderTest, AnswerForms) {
  struct Case {
    const char* what;
    std::function<bool(Responder&)> answer;
    // What the answering method returns. False does not leave the call open: the bad text is
    // replaced by a rejection that names the JSON error.
    bool accepted;
    Reply expected;
  };
  const Case cases[] = {
      {"a unit answer is the text null", [](Responder& r) { return r.resolve_json("null"); }, true, ok("null")},
      {"a text error becomes a JSON string", [](Responder& r) { return r.reject("recording_active"); }, true,
       err("recording_active")},
      {"quotes in a text error are escaped", [](Responder& r) { return r.reject("bad \"x\""); }, true,
       Reply{false, "\"bad \\\"x\\\"\""}},
      {"an error object stays an object",
       [](Responder& r) { return r.reject_json("{\"error_code\":\"UPDATER_CHECK_FAILED\"}"); }, true,
       Reply{false, "{\"error_code\":\"UPDATER_CHECK_FAILED\"}"}},
      {"an answer that is not JSON never reaches the page", [](Responder& r) { return r.resolve_json("alert(1)"); },
       false, err("JSON error: the answer is not valid JSON text")},
      {"an error value that is not JSON never reaches the page", [](Responder& r) { return r.reject_json("{"); },
       false, err("JSON error: the error value is not valid JSON text")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Replies replies;
    auto [responder, ticket] = Responder::open("cmd_name", replies.sink());
    EXPECT_EQ(c.answer(responder), c.accepted);
    // Reported as taken while the responder is still alive, so the one reply can come neither from
    // a declined name nor from a dropped responder.
    ticket.handler_returned(true);
    EXPECT_EQ(replies.all(), std::vector<Reply>{c.expected});
  }
}

TEST(ResponderTest, InvalidUtf8InARejectionIsReplacedNotThrown) {
  Replies replies;
  auto [responder, ticket] = Responder::open("cmd_name", replies.sink());
  // The byte 0xFF never occurs in UTF-8, and dump() throws on it by default. The reply must carry
  // U+FFFD in its place, which is EF BF BD in UTF-8.
  EXPECT_TRUE(responder.reject(std::string("bad \xff byte")));
  ASSERT_EQ(replies.all().size(), 1u);
  EXPECT_TRUE(nlohmann::json::accept(replies.all()[0].json));
  EXPECT_EQ(nlohmann::json::parse(replies.all()[0].json), "bad \xEF\xBF\xBD byte");
}

// A responder that goes away unanswered settles its call; which rejection it gets depends on
// whether the handler took the call.
TEST(ResponderTest, ReleaseWithoutAnswer) {
  enum class When { during_handler, after_handler, never };
  struct Case {
    const char* what;
    When released;
    bool handled;
    Reply expected;
  };
  const Case cases[] = {
      {"unmatched name: released inside the handler, which declines", When::during_handler, false,
       err("Command get_statu not found")},
      {"taken, then released inside the handler", When::during_handler, true,
       err("Command get_statu ended without an answer")},
      {"taken by a job that drops it later", When::after_handler, true,
       err("Command get_statu ended without an answer")},
      {"declined while the responder is still held", When::never, false, err("Command get_statu not found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Replies replies;
    auto [responder, ticket] = Responder::open("get_statu", replies.sink());
    // The optional lets reset() destroy the responder at a chosen moment.
    std::optional<Responder> held(std::move(responder));
    if (c.released == When::during_handler) held.reset();
    EXPECT_TRUE(replies.all().empty()) << "nothing is settled before the handler returns";
    // Only this report tells an unknown name from a taken call, so a release inside the handler
    // has to wait for it before its rejection can be worded.
    ticket.handler_returned(c.handled);
    if (c.released == When::after_handler) {
      EXPECT_TRUE(replies.all().empty()) << "a taken call stays pending while its responder lives";
      // The responder dies on another thread, as in a background job, and join() makes sure its
      // reply is in before the check. The reset after it destroys a moved-from responder, which
      // must not add a second reply.
      std::thread([r = std::move(*held)]() mutable { Responder dropped(std::move(r)); }).join();
      held.reset();
    }
    EXPECT_EQ(replies.all(), std::vector<Reply>{c.expected});
    // True only for the case never. Declining has already settled that call, so a late answer is
    // refused and the release below adds nothing.
    if (held) {
      EXPECT_FALSE(held->resolve_json("null"));
    }
    held.reset();
    EXPECT_EQ(replies.all().size(), 1u);
  }
}

TEST(ResponderTest, AnAnswerGivenBeforeTheHandlerDeclinesStands) {
  Replies replies;
  auto [responder, ticket] = Responder::open("odd_handler", replies.sink());
  responder.resolve_json("42");
  ticket.handler_returned(false);
  EXPECT_EQ(replies.all(), std::vector<Reply>{ok("42")});
}

TEST(ResponderTest, MoveAssignmentReleasesTheCallItReplaces) {
  Replies first, second;
  auto [a, ticket_a] = Responder::open("first_call", first.sink());
  auto [b, ticket_b] = Responder::open("second_call", second.sink());
  ticket_a.handler_returned(true);
  ticket_b.handler_returned(true);
  // The first call was taken and is unanswered, so losing its responder rejects it at once. From
  // here on a answers the second call.
  a = std::move(b);
  EXPECT_EQ(first.all(), std::vector<Reply>{err("Command first_call ended without an answer")});
  EXPECT_TRUE(a.resolve_json("null"));
  EXPECT_EQ(second.all(), std::vector<Reply>{ok("null")});
}

TEST(ResponderTest, ASinkThatThrowsStillLeavesTheCallSettled) {
  int calls = 0;
  auto [responder, ticket] = Responder::open("cmd_name", [&](Reply) {
    // Counted before the throw, so a second delivery would show as 2.
    ++calls;
    throw std::runtime_error("page gone");
  });
  // The exception stays inside: the answer still counts as accepted, and the call is not opened
  // again for another try.
  EXPECT_TRUE(responder.resolve_json("null"));
  EXPECT_FALSE(responder.reject("again"));
  ticket.handler_returned(true);
  EXPECT_EQ(calls, 1);
}

TEST(ResponderTest, RacingAnswersFromManyThreadsDeliverExactlyOne) {
  for (int round = 0; round < 50; ++round) {
    Replies replies;
    auto [responder, ticket] = Responder::open("race_call", replies.sink());
    ticket.handler_returned(true);
    std::atomic<int> accepted = 0;
    {
      // The jthreads join when the vector is destroyed, so the four answers are finished before
      // the counts below are read.
      std::vector<std::jthread> threads;
      for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
          // Threads 1 and 3 resolve, 0 and 2 reject, all on one shared responder with no lock
          // around it. Which one wins is left open.
          if (i % 2 ? responder.resolve_json(std::to_string(i)) : responder.reject("no")) ++accepted;
        });
      }
    }
    EXPECT_EQ(accepted.load(), 1);
    EXPECT_EQ(replies.all().size(), 1u);
  }
}

}  // namespace
}  // namespace velto::framework
