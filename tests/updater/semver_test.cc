// Release versions as the update check reads them, and their precedence.
#include <gtest/gtest.h>

#include "updater/semver.h"

namespace velto::updater {
namespace {

// Semantic versioning's precedence, then build metadata as the last key: none below any, numeric
// identifiers by value (more leading zeros above on equal value) and below alphanumeric ones.
TEST(SemVerTest, PrecedenceTableWithBuildMetadataAsTheLastKey) {
  struct Case {
    const char* release;
    const char* running;
    bool newer;
  };
  const Case cases[] = {
      {"0.1.22", "0.1.22", false},         {"0.1.22-rc.1", "0.1.22", false},
      {"0.1.22+2", "0.1.22", true},        {"0.1.23+build.5", "0.1.22+zzz", true},
      {"0.1.22", "0.1.22+2", false},       {"0.1.22+2", "0.1.22+2", false},
      {"0.1.22+10", "0.1.22+9", true},     {"0.1.22+010", "0.1.22+10", true},
      {"0.1.22+10", "0.1.22+010", false},  {"0.1.22+a", "0.1.22+99", true},
      {"0.1.22+2.1", "0.1.22+2", true},    {"0.1.22+b", "0.1.22+a.z", true},
      {"0.1.22-rc.1+9", "0.1.22", false},  {"0.1.22+99999999999999999999999", "0.1.22+9", true},
      {"v0.1.23", "0.1.22", true},         {"vv0.1.23", "0.1.22", true},
      {"  0.1.23 ", "0.1.22", true},       {"0.1.23-beta.10", "0.1.23-beta.2", true},
      {"0.1.23-beta", "0.1.23-beta.2", false}, {"0.1.23", "0.1.23-beta.2", true},
      {"0.1.23-alpha", "0.1.23-1", true},  {"0.1.23-alpha.1", "0.1.23-alpha", true},
      {"1.0.0", "0.99.99", true},          {"0.10.0", "0.9.0", true},
      {"18446744073709551615.0.0", "1.0.0", true},
  };
  for (const auto& c : cases) {
    auto release = parse_release_version(c.release);
    auto running = parse_semver(c.running);
    ASSERT_TRUE(release && running) << c.release << " / " << c.running;
    EXPECT_EQ(is_newer(*release, *running), c.newer) << c.release << " vs " << c.running;
  }
  for (const char* bad : {"0.1", "V0.1.23", "01.1.1", "0.1.1-", "0.1.1-01", "0.1.1+", "0.1.1-a..b", "1.2.3.4",
                          "18446744073709551616.0.0", ""}) {
    EXPECT_EQ(parse_release_version(bad).error(), error(kCheckFailed)) << bad;
  }
}

}  // namespace
}  // namespace velto::updater
