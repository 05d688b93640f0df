// The application context built from the embedded manifest, and the strict reading of its version.
#include "main/app_context.h"

#include <gtest/gtest.h>

#include "logger/log_setup.h"

namespace velto::main {
namespace {

// Compares the context from context_thread() with literal manifest values, then gives the version
// parser one good text and several malformed ones. A new program version has to reach the
// manifest, built_in_version() and both version literals here together.
TEST(AppContextTest, TheManifestDefinesTheHiddenMainWindowAndTheUpdaterSettings) {
  auto context = context_thread();
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->version, "0.1.22");
  EXPECT_EQ(context->semantic_version, (SemanticVersion{0, 1, 22}));
  EXPECT_EQ(context->version, logger::built_in_version())
      << "the version logged where no manifest is read (the mock trace) is the program's";
  ASSERT_EQ(context->windows.size(), 1u);
  const auto& w = context->windows[0];
  EXPECT_EQ(w.label, "new");
  EXPECT_EQ(w.url, "new.html");
  EXPECT_EQ(w.width, 680);
  EXPECT_EQ(w.height, 106);
  EXPECT_FALSE(w.visible || w.decorations || w.resizable);
  EXPECT_TRUE(w.transparent && w.shadow);
  // Counted before the lookup below, since operator[] would add a missing "updater" key.
  EXPECT_EQ(context->plugins.size(), 1u);
  // Compared as dumped text, so key order matters too.
  EXPECT_EQ(context->plugins["updater"]["windows"].dump(), R"({"installMode":"passive","installerArgs":[]})");
  EXPECT_EQ(context->asset_protocol_scope, (std::vector<std::string>{"$APPDATA/templates/**", "$TEMP/velto/captures/**"}));
  ASSERT_NE(context->assets, nullptr);
  EXPECT_NE(context->assets->find("/new.html"), nullptr);
  EXPECT_NE(context->assets->find("/index.html"), nullptr);
  EXPECT_FALSE(context->default_window_icon.empty());
}

TEST(AppContextTest, VersionsParseStrictly) {
  EXPECT_EQ(parse_semantic_version("10.0.3"), (SemanticVersion{10, 0, 3}));
  // Each text breaks one rule, such as the number of parts, a leading zero, a letter or a leading
  // space.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1..3", " 1.2.3"}) {
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace velto::main
