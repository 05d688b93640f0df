// The limits a server cannot stretch, against servers on 127.0.0.1 that drip, stall after their head
// or stay silent. Where a limit is minutes long, the client reads a clock the test moves with the
// bytes that came (or with every reading), so the test waits on the transfer, never on the time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "http/http_client.h"
#include "support/local_http_server.h"

namespace velto::http {
namespace {

using namespace std::chrono_literals;
using velto::testing::HttpReply;
using velto::testing::LocalHttpServer;
using Clock = std::chrono::steady_clock;

HttpReply misbehaving(HttpReply::Behaviour behaviour, std::string chunk = "x", std::uint64_t announced = 0) {
  HttpReply reply = velto::testing::http_reply(200, "OK", std::move(chunk));
  reply.behaviour = behaviour;
  reply.drip_pause = 5ms;
  reply.drip_length = announced;
  return reply;
}

TEST(HttpDeadlineTest, TotalTimeOutEndsEveryWayOfHoldingTheAnswer) {
  struct Case {
    const char* name;
    HttpReply reply;
    HttpError::Kind kind;
  };
  const Case cases[] = {
      {"drips", misbehaving(HttpReply::Behaviour::drip), HttpError::Kind::read},
      {"stalls after its head", misbehaving(HttpReply::Behaviour::stall_after_head), HttpError::Kind::read},
      {"stays silent", misbehaving(HttpReply::Behaviour::silent), HttpError::Kind::send},
  };
  LocalHttpServer server;
  HttpLimits limits;
  limits.low_speed_bytes_per_second = 0;  // only the time-out ends the request
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/m", c.reply);
    const auto result = http_fetch(HttpRequest{server.url("/m"), {}, std::nullopt, 200ms, std::nullopt}, limits);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_NE(result.error().text.find("Timeout was reached"), std::string::npos) << result.error().text;
  }
}

// A server that sends its head and then nothing is idle from then on; one that says nothing at all
// is idle from the start. Each reading of the clock here is 31 s after the last.
TEST(HttpDeadlineTest, NoByteForTheIdleLimitEndsTheTransfer) {
  LocalHttpServer server;
  HttpLimits limits;
  limits.low_speed_time = std::chrono::seconds(20);  // far beyond this test: only the idle limit can end it
  for (const auto behaviour : {HttpReply::Behaviour::stall_after_head, HttpReply::Behaviour::silent}) {
    SCOPED_TRACE(behaviour == HttpReply::Behaviour::silent ? "silent" : "stalled after its head");
    server.route("/pkg", misbehaving(behaviour));
    std::atomic<int> readings = 0;
    HttpRequest request{server.url("/pkg"), {}, std::nullopt, std::nullopt, std::nullopt};
    request.clock = [&readings, start = Clock::now()] { return start + readings++ * 31s; };
    const auto result = http_fetch(request, limits);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "no byte came for 30000 ms (0 bytes of body received)");
  }
}

// The deadline of a download grows only with the bytes that came, at the minimum speed: a server
// announcing 400 MiB while it drips no faster than that on average is cut off, one that keeps up is
// not. The clock moves `step` with every chunk of 1,000 bytes; the deadline is 10 s plus 1 s a chunk.
TEST(HttpDeadlineTest, GrowingDeadlineCountsTheBytesThatCameNotTheAnnouncedLength) {
  struct Case {
    const char* name;
    Clock::duration step;
    bool cut_off;
  };
  const Case cases[] = {
      {"slower than the minimum speed", 2s, true},
      {"faster than the minimum speed", 500ms, false},
  };
  LocalHttpServer server;
  server.route("/pkg", misbehaving(HttpReply::Behaviour::drip, std::string(1000, 'p'), 400ull << 20));
  constexpr int kEnough = 60;  // chunks after which the sink ends a transfer that kept up
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::uint64_t> received = 0;
    HttpRequest request{server.url("/pkg"), {}, std::nullopt, std::nullopt, GrowingDeadline{10s, 1000}};
    request.clock = [&received, step = c.step, start = Clock::now()] {
      return start + step * static_cast<long>(received.load() / 1000);
    };
    const ChunkSink sink = [&](const HttpResponse&, std::span<const std::uint8_t> chunk) {
      received += chunk.size();
      return received < kEnough * 1000;
    };
    const auto result = http_fetch(request, HttpLimits{}, sink);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpError::Kind::read);
    const bool cut_off = result.error().text.starts_with("answer not complete within its deadline");
    EXPECT_EQ(cut_off, c.cut_off) << result.error().text;
    if (c.cut_off) {
      EXPECT_LT(received.load(), kEnough * 1000u);
    }
  }
}

TEST(HttpDeadlineTest, AllowedTimeGrowsWithTheBytesAndStaysBounded) {
  const GrowingDeadline deadline{std::chrono::minutes(2), 16 * 1024};
  EXPECT_EQ(allowed_time(deadline, 0), std::chrono::minutes(2));
  EXPECT_EQ(allowed_time(deadline, 16 * 1024), std::chrono::minutes(2) + 1s);
  EXPECT_EQ(allowed_time(deadline, 8 * 1024), std::chrono::minutes(2) + 500ms);
  // A speed of 0 counts as one byte a second; no size overflows the sum.
  EXPECT_EQ(allowed_time(GrowingDeadline{0ms, 0}, 3), 3s);
  EXPECT_GT(allowed_time(GrowingDeadline{0ms, 1}, ~0ull), std::chrono::hours(24 * 365));
}

}  // namespace
}  // namespace velto::http
