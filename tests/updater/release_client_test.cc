// The release manifest in its object and array forms, and the package it offers this computer.
#include <gtest/gtest.h>

#include "updater/release_client.h"

namespace velto::updater {
namespace {

ReleaseManifest manifest_of(const char* json) { return read_manifest(nlohmann::json::parse(json)).value(); }

TEST(ReleaseTargetTest, OnlyTheEntryOfThisPlatformIsTaken) {
  const auto two = manifest_of(R"({"version":"1.0.0","platforms":{
      "linux-x86_64":{"url":"L","signature":"LS"},"windows-x86_64":{"url":"W","signature":"WS"}}})");
  const auto other_only = manifest_of(R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"W","signature":"WS"}}})");
  // An empty "platforms" object still counts as present, so the url and signature beside it aren't
  // used as a fallback; without the object, as in the next manifest, they are.
  const auto empty = manifest_of(R"({"version":"1.0.0","platforms":{},"url":"U","signature":"S"})");
  const auto flat = manifest_of(R"({"version":"1.0.0","url":"U","signature":"S"})");
  const auto flat_unsigned = manifest_of(R"({"version":"1.0.0","url":"U"})");
  struct Case {
    const ReleaseManifest* manifest;
    const char* endpoint;
    std::optional<std::string> url;
  };
  // A platform and arch in the endpoint's query take the place of the caller's "linux-x86_64": the
  // second row picks "W" from the Windows entry. With a repeated parameter the last one wins,
  // "AMD64" and "x64" both mean x86_64, and "Linux" with a capital matches nothing. Without a
  // query the caller's platform is looked up.
  const Case cases[] = {
      {&two, "https://r/releases/latest?platform=linux&arch=AMD64", "L"},
      {&two, "https://r/releases/latest?platform=windows&arch=x64", "W"},
      {&two, "https://r/releases/latest?arch=x64&platform=linux&platform=windows", "W"},
      {&two, "https://r/latest.json", "L"},
      {&two, "https://r/releases/latest?platform=Linux&arch=x64", std::nullopt},
      {&other_only, "https://r/latest.json", std::nullopt},
      {&other_only, "https://r/releases/latest?platform=linux&arch=x64", std::nullopt},
      {&empty, "https://r/latest.json", std::nullopt},
      {&flat, "https://r/latest.json", "U"},
      {&flat_unsigned, "https://r/latest.json", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto choice = resolve_release_target(*c.manifest, c.endpoint, "linux-x86_64");
    EXPECT_EQ(choice ? std::optional(choice->url) : std::nullopt, c.url) << c.endpoint;
  }
}

// In the array form the place decides the field: url is fifth and signature sixth, so five
// elements are refused. A platform entry without a signature makes the whole manifest unreadable,
// while an empty signature is read as it stands and the unknown key is ignored.
TEST(ReleaseManifestTest, ObjectAndArrayFormsAndWrongTypes) {
  EXPECT_EQ(manifest_of(R"(["1.2.0", null, null, null, "u", "s"])").url, "u");
  EXPECT_FALSE(read_manifest(nlohmann::json::parse(R"(["1.2.0", null, null, null, "u"])")));
  EXPECT_FALSE(read_manifest(nlohmann::json::parse(R"({"version":1})")));
  EXPECT_FALSE(read_manifest(nlohmann::json::parse(R"({"version":"1.0.0","platforms":[]})")));
  EXPECT_FALSE(read_manifest(nlohmann::json::parse(R"({"version":"1.0.0","platforms":{"a":{"url":"u"}}})")));
  EXPECT_EQ(manifest_of(R"({"version":"1.0.0","platforms":{"a":["u",""]}, "extra": 1})").platforms->at("a").signature, "");
}

TEST(ReleaseLookupTest, AnAttemptTakesNoMoreThanTheTimeLeft) {
  using namespace std::chrono_literals;
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  const auto deadline = start + 60s;
  struct Case {
    std::chrono::steady_clock::duration elapsed;
    std::optional<std::chrono::milliseconds> time;
  };
  // The result is the smaller of the 30 s limit and the time left: 45 s in leaves 15 s. A
  // remainder of half a millisecond is rounded up to 1 ms rather than down to zero, and from the
  // deadline on there is no attempt.
  const Case cases[] = {
      {0s, 30s}, {30s, 30s}, {45s, 15s}, {59999ms, 1ms}, {59999500us, 1ms}, {60s, std::nullopt}, {90s, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attempt_time(start + c.elapsed, deadline, 30s), c.time)
        << std::chrono::duration_cast<std::chrono::milliseconds>(c.elapsed).count() << " ms in";
  }
}

}  // namespace
}  // namespace velto::updater
