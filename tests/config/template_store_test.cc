// Template references: what they may name, and deleting the file behind one.
#include "config/template_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace velto::config::template_store {
namespace {

class TemplateStoreTest : public ::testing::Test {
 protected:
  TemplateStoreTest() {
    std::filesystem::create_directories(root_ / "sub");
    touch(root_ / "tpl_a.png");
    touch(root_ / "sub" / "x.png");
    touch(root_ / "x.png");
    touch(dir_ / "config.json");
  }
  // The stream is a temporary, so the file is written and closed by the end of the statement. The
  // parent folder must already exist, as a failed open is not reported.
  static void touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

  velto::testing::TempDir dir_;
  std::filesystem::path root_ = dir_ / "templates";
};

TEST_F(TemplateStoreTest, DeletesTheFileBehindAReference) {
  // Surrounding blanks are trimmed and a "." part is dropped. The doubled prefix in the last case
  // is stripped twice, so it names x.png directly under the root. The cases share one tree, so
  // each must remove a different file.
  struct Case {
    const char* reference;
    std::filesystem::path removed;
  } cases[] = {
      {" templates/tpl_a.png\t", "tpl_a.png"},
      {"templates/sub/./x.png", "sub/x.png"},
      {"templates/templates/x.png", "x.png"},
  };
  for (const auto& c : cases) {
    // Deleting a missing file also succeeds, so without this check a reference that resolved to
    // the wrong place could pass.
    ASSERT_TRUE(std::filesystem::exists(root_ / c.removed));
    auto deleted = delete_template_in(root_, c.reference);
    ASSERT_TRUE(deleted) << c.reference << ": " << deleted.error();
    EXPECT_FALSE(std::filesystem::exists(root_ / c.removed)) << c.reference;
  }
  EXPECT_TRUE(delete_template_in(root_, "templates/never.png")) << "a missing file is not an error";
  EXPECT_TRUE(delete_template_in(root_, "templates/never.png"));
}

TEST_F(TemplateStoreTest, RefusesReferencesThatLeaveTheFolder) {
  // The two links have harmless names but lead outside the root, to the parent folder and to
  // config.json. Checking the text of a reference would not catch them; the target on disk has to
  // be considered.
  std::filesystem::create_directory_symlink(dir_.path(), root_ / "out");
  std::filesystem::create_symlink(dir_ / "config.json", root_ / "link.png");
  // The prefix must match in case and use a forward slash. Empty parts, drive letters, a leading
  // slash and ".." parts are refused, the last also when written with backslashes. Here x.png
  // lacks the prefix and is refused, although the file exists.
  for (const char* reference : {"Templates/x.png", "templates\\x.png", "templates/../config.json", "templates/sub/../../config.json",
                                "templates//x.png", "templates/\\x.png", "templates/C:/x.png", "templates/c:x.png",
                                "x.png", "/templates/x.png", "templates/out/config.json", "templates/link.png",
                                "templates/sub\\..\\..\\config.json"}) {
    auto deleted = delete_template_in(root_, reference);
    ASSERT_FALSE(deleted) << reference;
    EXPECT_EQ(deleted.error(), "TEMPLATE_REF_INVALID") << reference;
  }
  EXPECT_TRUE(std::filesystem::exists(dir_ / "config.json"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "x.png"));
  // A backslash after the prefix is a separator and not an error in itself. This reference stays
  // under the root and resolves to sub/x.png.
  EXPECT_EQ(resolve_reference(root_, "templates/sub\\x.png").value(), root_ / "sub" / "x.png");
}

TEST_F(TemplateStoreTest, ReportsAFolderThatCannotBeRemovedAsAFile) {
  // With nothing after the prefix the reference names the root itself. It passes the reference
  // check and fails at the removal, so the error has the other code and the system's own text.
  auto deleted = delete_template_in(root_, "templates/");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "TEMPLATE_DELETE_FAILED: Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(root_));
}

TEST_F(TemplateStoreTest, KnowsTheRootOnlyOnceSet) {
  // The root is kept for the whole process, so these checks hold only before it is first set. The
  // other tests in this fixture pass their root explicitly and leave the shared one alone.
  EXPECT_EQ(template_root().error(), "TEMPLATE_ROOT_UNSET");
  EXPECT_FALSE(configured_template_root());
  EXPECT_EQ(delete_template("templates/x.png").error(), "TEMPLATE_ROOT_UNSET");
  auto fresh = dir_ / "data" / "templates";
  EXPECT_TRUE(set_template_root(fresh));
  // The first root wins: a second call is refused and the earlier path stays in force.
  EXPECT_FALSE(set_template_root(root_));
  EXPECT_EQ(configured_template_root(), fresh);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data")) << "reading the root creates nothing";
  // Asking for the root in this way creates the folder and its missing parent "data", while
  // configured_template_root reports the path and touches nothing. Code that just wants to look
  // should use the latter.
  EXPECT_EQ(template_root().value(), fresh);
  EXPECT_TRUE(std::filesystem::is_directory(fresh)) << "created on demand for writing";
  EXPECT_TRUE(delete_template("templates/x.png"));
}

}  // namespace
}  // namespace velto::config::template_store
