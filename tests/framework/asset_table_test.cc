/*
 * Checks which asset a request path resolves to and which content type a path is given. The lookup
 * cases run against one small table from sample_table(), whose keys give the fallback steps
 * something to hit; a second table without /index.html shows what happens when the last step fails
 * too. Content types are tested on bare path strings, with no table involved.
 */
#include "framework/asset_table.h"

#include <gtest/gtest.h>

namespace velto::framework {
namespace {

const unsigned char kBytes[] = "x";

AssetTable sample_table() {
  // The length 1 leaves out the literal's terminating NUL.
  std::span<const unsigned char> bytes(kBytes, 1);
  return AssetTable({{"/index.html", bytes}, {"/new.html", bytes}, {"/assets/a.js", bytes}, {"/docs/index.html", bytes}});
}

TEST(AssetTableTest, RequestsFollowTheLookupChain) {
  struct Case {
    const char* request;
    const char* served;
    const char* covers;
  };
  const Case cases[] = {
      {"/", "/index.html", "the root is the overlay page"},
      {"", "/index.html", "an empty path is index.html"},
      {"/new.html", "/new.html", "an exact key"},
      {"/new", "/new.html", "the .html step"},
      {"/new/", "/new.html", "one trailing slash is dropped"},
      {"/docs", "/docs/index.html", "the /index.html step"},
      {"/assets/a.js", "/assets/a.js", "a script"},
      {"/assets/missing.js", "/index.html", "a missing script falls through to index.html"},
  };
  AssetTable table = sample_table();
  for (const Case& c : cases) {
    const Asset* asset = table.resolve(c.request);
    // Stops the test on a miss, since the next line reads through the pointer.
    ASSERT_NE(asset, nullptr) << c.covers;
    EXPECT_EQ(asset->path, c.served) << c.covers;
  }
}

TEST(AssetTableTest, WithoutAnIndexPageAnUnknownPathFindsNothing) {
  std::span<const unsigned char> bytes(kBytes, 1);
  AssetTable table({{"/new.html", bytes}});
  EXPECT_EQ(table.resolve("/other"), nullptr);
}

TEST(AssetTableTest, ContentTypesComeFromTheExtension) {
  EXPECT_EQ(content_type_for("/new.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/a-1.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/a.CSS"), "text/css");
  EXPECT_EQ(content_type_for("/assets/logo.png"), "image/png");
  // The dot belongs to a directory, so the file name has no extension.
  EXPECT_EQ(content_type_for("/assets.d/file"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace velto::framework
