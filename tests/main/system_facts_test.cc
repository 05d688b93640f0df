// The commands' readings of the system: the install channel, the OS version text and dotted
// version numbers.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "main/runtime_check.h"
#include "main/shell_commands.h"
#include "support/temp_dir.h"

namespace velto::main {
namespace {

// At most one group is dropped, and something must be left in front of it: "beta (1) (22)" loses "
// (22)" and stops at "beta (1)", while " (12)" is trimmed to "(12)" and kept. Text with nothing
// left after trimming gives no channel, not an empty string.
TEST(InstallChannelTest, ReadsTheChannelAndDropsAFinalBuildNumber) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> channel;
  };
  const std::vector<Case> cases = {
      {"number in parentheses dropped", "stable (12)\n", "stable"},
      {"letters in parentheses kept", "stable (rc1)", "stable (rc1)"},
      {"empty parentheses kept", "stable ()", "stable ()"},
      {"no space before the parenthesis", "stable(12)", "stable(12)"},
      {"only the last parenthesis counts", "beta (1) (22)", "beta (1)"},
      {"digits then text", "beta (12a)", "beta (12a)"},
      {"Unicode white space trimmed", "\xE3\x80\x80\xC2\xA0 store \xE2\x80\xA8", "store"},
      {"inner white space kept", "  app store  ", "app store"},
      {"empty file", "", std::nullopt},
      {"white space only", " \t\r\n\xC2\x85", std::nullopt},
      {"only a number in parentheses", " (12)", "(12)"},
      {"not UTF-8", "stable\xFF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(install_channel_from_text(c.text), c.channel) << c.what;
}

TEST(InstallChannelTest, ReadsTheFileInTheFolder) {
  velto::testing::TempDir dir;
  EXPECT_EQ(install_channel_in(dir.path()), std::nullopt);
  // The unnamed stream closes at the end of this statement, so the text is in the file before the
  // next line reads it.
  std::ofstream(dir / "install_channel.txt") << "stable (12)\n";
  EXPECT_EQ(install_channel_in(dir.path()), "stable");
}

// The kernel gives only its leading digits and dots, without a dot at the end: "6.1.0-18-amd64"
// adds "6.1.0" and "6.1." adds "6.1". A kernel that adds nothing leaves the release alone, but a
// missing or empty release gives no text at all.
TEST(OsVersionTest, JoinsTheReleaseAndTheKernelNumber) {
  struct Case {
    std::optional<std::string> version_id;
    std::optional<std::string> kernel;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"12", "6.1.0-18-amd64", "12.6.1.0"},
      {"22.04", "5.15.0", "22.04.5.15.0"},
      {"12", "6.1.", "12.6.1"},
      {"12", "custom", "12"},
      {"12", std::nullopt, "12"},
      {std::nullopt, "6.1.0", std::nullopt},
      {"", "6.1.0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os_version_text(c.version_id, c.kernel), c.text)
        << c.version_id.value_or("(none)") << " / " << c.kernel.value_or("(none)");
  }
}

// Text before the first digit is skipped, missing parts count as zero, and whatever follows the
// fourth part is ignored. A dot before that promises a number, so "14." fails, and each part must
// fit 32 unsigned bits: 4294967295 is read, 4294967296 is refused.
TEST(DottedVersionTest, ReadsUpToFourParts) {
  struct Case {
    std::string text;
    std::optional<DottedVersion> version;
  };
  const std::vector<Case> cases = {
      {"14.44.35211.0", DottedVersion{14, 44, 35211, 0}},
      {"ver 14.44.35211.00", DottedVersion{14, 44, 35211, 0}},
      {"  14.44.35211  ", DottedVersion{14, 44, 35211, 0}},
      {"14.50.1", DottedVersion{14, 50, 1, 0}},
      {"7", DottedVersion{7, 0, 0, 0}},
      {"1.+2.3.4", DottedVersion{1, 2, 3, 4}},
      {"1.2.3.4.x", DottedVersion{1, 2, 3, 4}},
      {"4294967295.0", DottedVersion{4294967295u, 0, 0, 0}},
      {"14.44.abc.0", std::nullopt},
      {"14..1", std::nullopt},
      {"14.", std::nullopt},
      {"4294967296", std::nullopt},
      {"1.-2", std::nullopt},
      {"no digits", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dotted_version(c.text), c.version) << c.text;
  // Both sides are dereferenced unchecked, so these texts must parse. The order is decided here by
  // the third part, 35208 against 35211.
  EXPECT_LT(*parse_dotted_version("14.44.35208.0"), *parse_dotted_version("14.44.35211.0"));
  EXPECT_EQ(*parse_dotted_version("14.44.35211"), *parse_dotted_version("14.44.35211.0"));
}

}  // namespace
}  // namespace velto::main
