// Capture file names: the SipHash core against the reference vectors, the stem of a target and area,
// and the name parser that pruning relies on.
#include "screen/capture_name.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace velto::screen {
namespace {

TEST(CaptureNameTest, SipHashCoreMatchesTheReferenceVectors) {
  // SipHash-2-4 with key 00..0f over the messages 00, 00 01, ... (the reference implementation's table).
  std::vector<std::uint8_t> message;
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(siphash(message, k0, k1, 2, 4), 0x726fdb47dd0e0e31ULL);
  message.push_back(0);
  EXPECT_EQ(siphash(message, k0, k1, 2, 4), 0x74f839c593dc67fdULL);
  for (std::uint8_t i = 1; i < 15; ++i) message.push_back(i);
  EXPECT_EQ(siphash(message, k0, k1, 2, 4), 0xa129ca6149be45e5ULL);
}

CaptureTarget target(std::optional<std::uint64_t> hwnd, std::optional<std::uint32_t> pid) {
  CaptureTarget spec;
  spec.hwnd = hwnd;
  spec.pid = pid;
  return spec;
}

TEST(CaptureNameTest, StemIsTheHashOfHandleProcessAndAreaInShortHex) {
  auto stem = capture_file_stem(target(132456, 4242), {0, 0, 800, 600});
  EXPECT_TRUE(std::regex_match(stem, std::regex("[1-9a-f][0-9a-f]{0,15}"))) << stem;
  // The stem is SipHash-1-3 with a zero key over the documented bytes.
  std::vector<std::uint8_t> bytes = {1, 0, 0, 0, 0, 0, 0, 0, 0x68, 0x05, 0x02, 0, 0, 0, 0, 0,
                                     1, 0, 0, 0, 0, 0, 0, 0, 0x92, 0x10, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x03, 0, 0, 0x58, 0x02, 0, 0};
  char expected[17];
  std::snprintf(expected, sizeof expected, "%llx", static_cast<unsigned long long>(siphash(bytes, 0, 0, 1, 3)));
  EXPECT_EQ(stem, expected);
  // An absent part and a zero part differ; so do the areas.
  EXPECT_NE(capture_file_stem(target(132456, std::nullopt), {0, 0, 800, 600}), stem);
  EXPECT_NE(capture_file_stem(target(132456, 0), {0, 0, 800, 600}),
            capture_file_stem(target(132456, std::nullopt), {0, 0, 800, 600}));
  EXPECT_NE(capture_file_stem(target(132456, 4242), {0, 0, 800, 599}), stem);
  EXPECT_NE(capture_file_stem(target(132456, 4242), {-1, 0, 800, 600}), stem);
}

TEST(CaptureNameTest, NamesCarryTheCaptureTimeAndReadBack) {
  EXPECT_EQ(capture_file_name(1734350400123, "9f3c2a17d04e55b1"), "1734350400123_9f3c2a17d04e55b1.png");
  EXPECT_EQ(capture_file_time("1734350400123_9f3c2a17d04e55b1.png"), 1734350400123u);
  EXPECT_EQ(capture_file_time("5_a.png"), 5u);
  for (const char* other : {"notes.txt", "1734350400123_9f3c2a17d04e55b1.PNG", "_abc.png", "12_.png",
                            "12_ABC.png", "12_xyz.png", "12_00000000000000000.png", "-12_abc.png", "12a_abc.png",
                            "tpl_1_abc.png", ".capture-a1b2c3"}) {
    EXPECT_EQ(capture_file_time(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace velto::screen
