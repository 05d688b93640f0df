/*
 * Checks two readers of system facts: os_release_value against a fixed text through a table of
 * keys, and kernel_release against the running kernel, where only the form of the answer is known.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velto::platform {
namespace {

TEST(OsReleaseTest, ReadsPlainQuotedAndEscapedValues) {
  // Covers a commented-out key ahead of the real one, a carriage return before the newline, and a
  // last line without a newline.
  const std::string text =
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "# VERSION_ID=99\n"
      "NAME='Debian'\n"
      "VERSION_ID=\"12\"\n"
      "VERSION_CODENAME=bookworm\r\n"
      "ESCAPED=\"say \\\"hi\\\" \\\\ \\$HOME\"\n"
      "EMPTY=\n"
      "ID=old\n"
      "ID=debian";
  struct Case {
    const char* key;
    std::optional<std::string> value;
  };
  // EMPTY is present with no text, while VERSION and VERSION_I are absent: a lookup by prefix
  // would wrongly find VERSION_ID.
  const std::vector<Case> cases = {
      {"VERSION_ID", "12"},
      {"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"},
      {"NAME", "Debian"},
      {"VERSION_CODENAME", "bookworm"},
      {"ESCAPED", "say \"hi\" \\ $HOME"},
      {"EMPTY", ""},
      {"ID", "debian"},  // the last assignment wins
      {"VERSION", std::nullopt},
      {"VERSION_I", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(os_release_value(text, c.key), c.value) << c.key;
}

TEST(KernelReleaseTest, ReportsTheRunningKernel) {
  const auto release = kernel_release();
  ASSERT_TRUE(release);
  EXPECT_FALSE(release->empty());
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(release->front()))) << *release;
}

}  // namespace
}  // namespace velto::platform
