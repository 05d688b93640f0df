/*
 * Checks that emit_or_let_go carries on after a failed delivery and prints one line to stderr per
 * failing event name. An emitter that refuses events by name prefix takes the place of the page,
 * and the test compares both what it kept and what was printed.
 */
#include "framework/event_emitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::framework {
namespace {

// Fails every event whose name starts with "lost.", and keeps the others.
class HalfBrokenEmitter final : public EventEmitter {
 public:
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override {
    // Returns before the push, so sent holds only delivered events.
    if (event.starts_with("lost.")) return std::unexpected("the page is gone");
    sent.push_back(std::string(event) + " " + std::string(payload_json));
    return {};
  }
  std::vector<std::string> sent;
};

TEST(EmitOrLetGoTest, SendsWhatItCanAndSaysTheFirstFailureOfEachEventOnce) {
  HalfBrokenEmitter events;
  ::testing::internal::CaptureStderr();
  emit_or_let_go(events, "lost.click_fx", "{\"x\":1}");
  emit_or_let_go(events, "kept.status", "{}");
  // A new payload under a name already reported: the expected text has no second line for it, so
  // the payload makes no difference.
  emit_or_let_go(events, "lost.click_fx", "{\"x\":2}");
  emit_or_let_go(events, "lost.status", "{}");
  emit_or_let_go(events, "lost.click_fx", "{\"x\":3}");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Backend] the event lost.click_fx was not delivered, and later failures of it are not printed: "
            "the page is gone\n"
            "[Backend] the event lost.status was not delivered, and later failures of it are not printed: "
            "the page is gone\n");
  EXPECT_EQ(events.sent, std::vector<std::string>{"kept.status {}"});
}

}  // namespace
}  // namespace velto::framework
