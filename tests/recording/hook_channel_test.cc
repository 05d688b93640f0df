// The channel between the hook thread and its consumer, taken a batch at a time: every event comes
// once and in the order it was sent, whatever the batches are, and the hook thread's last word or
// the channel's close ends a batch that is still gathering.
#include "recording/hook_event.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace velto::recording {
namespace {

using namespace std::chrono_literals;

// A gathering no test may ever wait out: a batch that ends proves that something ended it.
constexpr std::chrono::milliseconds kForever = std::chrono::hours(24);

HookEvent key(std::uint32_t n) {
  HookKey event;
  event.is_down = n % 2 == 0;
  event.vk = n;
  event.tick = n;
  return event;
}

// The numbers of the keys of `events`, -1 for any other event.
std::vector<std::int64_t> numbers(const std::vector<HookEvent>& events) {
  std::vector<std::int64_t> out;
  for (const auto& event : events) {
    const auto* k = std::get_if<HookKey>(&event);
    out.push_back(k != nullptr ? static_cast<std::int64_t>(k->vk) : -1);
  }
  return out;
}

TEST(HookChannelTest, EverythingWaitingComesInOneBatchInTheOrderSent) {
  auto channel = std::make_shared<HookChannel>();
  HookSender sender(channel);
  for (std::uint32_t n = 0; n < 5; ++n) sender.send(key(n));
  sender.send(HookTargetClosed{});
  sender.send(key(5));
  const auto batch = channel->receive_batch(0ms);
  EXPECT_EQ(numbers(batch), (std::vector<std::int64_t>{0, 1, 2, 3, 4, -1, 5}));
  ASSERT_EQ(batch.size(), 7u);
  EXPECT_TRUE(std::holds_alternative<HookTargetClosed>(batch[5]));
  EXPECT_EQ(channel->pending(), 0u);
}

// Two senders, as the hook thread and the stop send, while the consumer takes batches: each
// sender's events arrive once and in its order, and nothing is left behind.
TEST(HookChannelTest, BatchesTakenWhileSendersSendLoseNothingAndKeepEachSendersOrder) {
  constexpr std::uint32_t kEach = 20000;
  auto channel = std::make_shared<HookChannel>();
  // Each thread owns its sender, so the channel closes once both are done.
  auto send_all = [](std::unique_ptr<HookSender> sender, std::uint32_t parity) {
    for (std::uint32_t n = 0; n < kEach; ++n) sender->send(key(2 * n + parity));
  };
  std::jthread a(send_all, std::make_unique<HookSender>(channel), 0u);
  std::jthread b(send_all, std::make_unique<HookSender>(channel), 1u);
  std::vector<std::int64_t> got;
  std::size_t batches = 0;
  for (;;) {
    const auto batch = channel->receive_batch(1ms);
    if (batch.empty()) break;
    ++batches;
    for (auto n : numbers(batch)) got.push_back(n);
  }
  ASSERT_EQ(got.size(), 2 * kEach);
  std::vector<std::int64_t> evens, odds;
  for (auto n : got) (n % 2 == 0 ? evens : odds).push_back(n);
  ASSERT_EQ(evens.size(), kEach);
  ASSERT_EQ(odds.size(), kEach);
  for (std::uint32_t n = 0; n < kEach; ++n) {
    ASSERT_EQ(evens[n], 2 * n) << "the first sender's event " << n;
    ASSERT_EQ(odds[n], 2 * n + 1) << "the second sender's event " << n;
  }
  EXPECT_GE(batches, 1u);
  EXPECT_TRUE(channel->closed());
}

// Concurrent with a receiver already waiting: the hook thread's last word, or the close of the
// channel, hands over the gathered batch at once instead of after the gathering.
TEST(HookChannelTest, TheLastWordOrTheCloseEndsTheGatheringAtOnce) {
  struct Case {
    const char* what;
    std::optional<HookEvent> last;  // none: the sender goes away
  };
  const Case cases[] = {
      {"Stopped", HookEvent{HookStopped{}}},
      {"Failed", HookEvent{HookFailed{"recording_hook_failed"}}},
      {"the close", std::nullopt},
  };
  for (const auto& c : cases) {
    auto channel = std::make_shared<HookChannel>();
    auto sender = std::make_unique<HookSender>(channel);
    auto receiving = std::async(std::launch::async, [&] { return channel->receive_batch(kForever); });
    sender->send(key(1));
    sender->send(key(2));
    if (c.last) {
      sender->send(*c.last);
    } else {
      sender.reset();
    }
    // Were the gathering left to run, this would wait a day: the test would hang and fail.
    const auto batch = receiving.get();
    std::vector<std::int64_t> expected{1, 2};
    if (c.last) expected.push_back(-1);
    EXPECT_EQ(numbers(batch), expected) << c.what << ": the batch gathers until it";
    if (c.last) {
      ASSERT_FALSE(batch.empty());
      EXPECT_EQ(batch.back().index(), c.last->index()) << c.what << " ends the batch";
    } else {
      EXPECT_TRUE(channel->receive_batch(kForever).empty()) << "a closed, empty channel answers at once";
    }
  }
}

}  // namespace
}  // namespace velto::recording
