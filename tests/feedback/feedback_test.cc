// `submit_feedback` as the pages call it, against a feedback server on 127.0.0.1.
#include "feedback/feedback.h"

#include <gtest/gtest.h>

#include "../main/call.h"
#include "main/command_table.h"
#include "support/eventually.h"
#include "support/local_http_server.h"

namespace velto::feedback {
namespace {

using main::testing::answer;
using main::testing::call;
using main::testing::rejection;
using velto::testing::HttpReply;
using velto::testing::http_reply;

// Gives each test its own HTTP server and app. The server is declared first, so it is destroyed
// after the app that sends requests to it.
class FeedbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The base address is built from "/", yet requests are expected at "/feedback", so the join
    // must not double the slash.
    FeedbackService service{server.url("/") , {}, std::chrono::seconds(1)};
    app.manage(std::make_shared<FeedbackService>(service));
    main::install_command_table(app);
  }
  velto::testing::LocalHttpServer server;
  framework::App app{framework::AppOptions{"com.velto.test", {}}};
};

// Bodies are compared as text, because key order is part of what is checked. nlohmann::json sorts
// object keys by default, so the payload cannot carry the expected order; it must come from the
// service. A missing key is written as null, an unknown one such as "extra" is dropped, and the
// third case gives the same fields by position in arrays.
TEST_F(FeedbackTest, BodyKeepsTheFieldOrderAndWritesEveryKey) {
  server.route("/feedback", http_reply(201, "Created", "ignored"));
  struct Case {
    nlohmann::json payload;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{{"properties", {{"anonymous_id", "a"}, {"os", "linux"}, {"extra", 1}}}, {"email", "e@x"}, {"message", "hi"}},
       R"({"message":"hi","email":"e@x","name":null,"properties":{"os":"linux","os_version":null,"app_version":null,"ip":null,"distinct_id":null,"anonymous_id":"a"}})"},
      {{{"message", ""}, {"email", ""}, {"name", nullptr}, {"properties", nlohmann::json::object()}},
       R"({"message":"","email":"","name":null,"properties":{"os":null,"os_version":null,"app_version":null,"ip":null,"distinct_id":null,"anonymous_id":null}})"},
      {nlohmann::json::array({"m", "e", "n", nlohmann::json::array({"o", "v", "1.0", "ip", "d", nullptr})}),
       R"({"message":"m","email":"e","name":"n","properties":{"os":"o","os_version":"v","app_version":"1.0","ip":"ip","distinct_id":"d","anonymous_id":null}})"},
  };
  for (const auto& c : cases) {
    // The server keeps the requests of earlier cases, so the count taken here is what shows that
    // this call sent exactly one more.
    const auto before = server.requests().size();
    EXPECT_EQ(call(app, "submit_feedback", nlohmann::json{{"payload", c.payload}}), answer("null"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(requests.back().target, "/feedback");
    EXPECT_EQ(requests.back().headers.at("content-type"), "application/json");
    EXPECT_EQ(requests.back().body, c.body);
  }
}

TEST_F(FeedbackTest, MalformedPayloadSendsNothing) {
  // In turn: no email, an array with an object in the place of the name, null properties, and a
  // number as email. A missing name is not among them, since the payloads accepted by the later
  // tests have none.
  const nlohmann::json bad[] = {
      {{"message", "m"}, {"properties", nlohmann::json::object()}},
      nlohmann::json::array({"m", "e", nlohmann::json::object()}),
      {{"message", "m"}, {"email", "e"}, {"properties", nullptr}},
      {{"message", "m"}, {"email", 5}, {"properties", nlohmann::json::object()}},
  };
  for (const auto& payload : bad) {
    const auto reply = call(app, "submit_feedback", nlohmann::json{{"payload", payload}});
    EXPECT_FALSE(reply.ok) << payload;
    EXPECT_NE(reply.json.find("invalid args `payload` for command `submit_feedback`"), std::string::npos) << reply.json;
  }
  // Checked once after the loop, so one request from any of the cases fails the test.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(FeedbackTest, StatusDecidesTheAnswer) {
  struct Case {
    int status;
    const char* reason;
    framework::Reply reply;
  };
  // The cases sit on both edges of the success range: 299 is accepted and 300 rejected. The last
  // one shows that the text follows the number and not the server's reason, as "Odd" does not
  // appear in the answer.
  const Case cases[] = {
      {200, "OK", answer("null")},
      {204, "No Content", answer("null")},
      {299, "Whatever", answer("null")},
      {300, "Multiple Choices", rejection("HTTP 300 Multiple Choices")},
      {404, "Not Found", rejection("HTTP 404 Not Found")},
      {599, "Odd", rejection("HTTP 599 <unknown status code>")},
  };
  const nlohmann::json payload = {{"message", "m"}, {"email", "e"}, {"properties", nlohmann::json::object()}};
  for (const auto& c : cases) {
    server.route("/feedback", http_reply(c.status, c.reason, ""));
    EXPECT_EQ(call(app, "submit_feedback", nlohmann::json{{"payload", payload}}), c.reply) << c.status;
  }
}

TEST_F(FeedbackTest, StalledServiceEndsWithATimeOutAndOtherSubmissionsGoOn) {
  HttpReply stall = http_reply(200, "OK", "accepted");  // announced, never sent
  stall.behaviour = HttpReply::Behaviour::stall_after_head;
  server.route("/feedback", stall);
  const nlohmann::json payload = {{"message", "m"}, {"email", "e"}, {"properties", nlohmann::json::object()}};
  // The future is kept and not waited for, so a second call can be made while this one hangs.
  auto stalled = app.invoke("submit_feedback", nlohmann::json{{"payload", payload}}, "new");
  // The route may change only after the first request has arrived; otherwise that request could
  // get the 404 meant for the second.
  ASSERT_TRUE(velto::testing::eventually([&] { return server.requests().size() == 1; }));
  server.route("/feedback", http_reply(404, "Not Found", ""));
  EXPECT_EQ(call(app, "submit_feedback", nlohmann::json{{"payload", payload}}), rejection("HTTP 404 Not Found"));
  // Twenty seconds only bounds a hang. The assertion also keeps get() from blocking for good on a
  // future that never becomes ready.
  ASSERT_EQ(stalled.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto reply = stalled.get();
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.json.find("Timeout was reached"), std::string::npos) << reply.json;
}

TEST(FeedbackUrlTest, JoinsThePathOnce) {
  EXPECT_EQ(feedback_url("https://f.example"), "https://f.example/feedback");
  // Both trailing slashes go, while the path "/api" stays.
  EXPECT_EQ(feedback_url("https://f.example/api//"), "https://f.example/api/feedback");
}

}  // namespace
}  // namespace velto::feedback
