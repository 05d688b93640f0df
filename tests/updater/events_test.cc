// The payload of a download chunk event.
#include <gtest/gtest.h>

#include "updater/events.h"

namespace velto::updater {
namespace {

// With a known length the share is a percentage, 50 of 200 being 25.0, and 250 of 200 stops at
// 100.0 instead of 125.0.
TEST(ProgressTest, PercentageIsCappedAndNeedsALength) {
  EXPECT_EQ(chunk_payload(50, 200).dump(), R"({"content_length":200,"downloaded_bytes":50,"progress":25.0})");
  EXPECT_EQ(chunk_payload(150, 200).dump(), R"({"content_length":200,"downloaded_bytes":150,"progress":75.0})");
  EXPECT_EQ(chunk_payload(250, 200).dump(), R"({"content_length":200,"downloaded_bytes":250,"progress":100.0})");
  // A length of zero is still reported, but there is nothing to divide by, so progress is null.
  EXPECT_EQ(chunk_payload(10, 0).dump(), R"({"content_length":0,"downloaded_bytes":10,"progress":null})");
  EXPECT_EQ(chunk_payload(10, std::nullopt).dump(), R"({"content_length":null,"downloaded_bytes":10,"progress":null})");
}

}  // namespace
}  // namespace velto::updater
