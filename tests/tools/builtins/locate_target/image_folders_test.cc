/*
 * Builds small folder trees on disk and checks which paths ImageFolders::admit lets through and
 * what it returns for them. An admitted path comes back in its resolved real form, a refused one
 * as an empty optional. A path that names nothing on disk is refused, so the files and links have
 * to be created before the call that should admit them.
 */
#include "tools/builtins/locate_target/image_folders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace velto::tools::locate_target {
namespace {

namespace fs = std::filesystem;

// The parent folders come first, because an ofstream does not create them and would fail silently
// without them.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

TEST(ImageFoldersTest, AdmitsOnlyFilesWhoseRealPathLiesInsideAFolder) {
  velto::testing::TempDir dir;
  const fs::path templates = dir / "templates", captures = dir / "captures";
  touch(templates / "button.png");
  touch(captures / "shot.png");
  touch(dir / "captures_other" / "shot.png");
  touch(dir / "outside" / "secret.png");
  fs::create_symlink(dir / "outside" / "secret.png", captures / "link_out.png");
  fs::create_symlink(templates / "button.png", captures / "link_in.png");
  fs::create_directory_symlink(captures, dir / "captures_link");
  const ImageFolders folders(templates, {captures});
  // Expected values are resolved too, so the comparison still holds when the temporary folder
  // itself lies behind a link.
  const auto real = [](const fs::path& p) { return fs::canonical(p); };

  // captures_other begins with the text of captures, so a plain string prefix test would wrongly
  // admit it. The NUL case would reach the real shot.png if the path were cut at the NUL.
  struct Case {
    const char* what;
    fs::path file;
    std::optional<fs::path> admitted;
  } cases[] = {
      {"a file in the template folder", templates / "button.png", real(templates / "button.png")},
      {"a file in another folder", captures / "shot.png", real(captures / "shot.png")},
      {"a link to a file in a folder", captures / "link_in.png", real(templates / "button.png")},
      {"reached through a linked folder", dir / "captures_link" / "shot.png", real(captures / "shot.png")},
      {"a folder itself", templates, real(templates)},
      {"a link that leaves the folders", captures / "link_out.png", std::nullopt},
      {"dot-dot out of a folder", captures / ".." / "outside" / "secret.png", std::nullopt},
      {"a sibling whose name starts like a folder", dir / "captures_other" / "shot.png", std::nullopt},
      {"a missing file", captures / "missing.png", std::nullopt},
      {"a path with a NUL that would name a real file", fs::path(std::string((captures / "shot.png").string()) +
                                                                 std::string("\0.txt", 5)),
       std::nullopt},
      {"the empty path", fs::path(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(folders.admit(c.file), c.admitted) << c.what;
}

TEST(ImageFoldersTest, FoldersMayAppearAfterStartUp) {
  velto::testing::TempDir dir;
  // The template folder does not exist yet when this object is built. The same const object has to
  // admit the file later, so a folder missing at construction must not be dropped for good.
  const ImageFolders folders(dir / "templates", {});
  EXPECT_FALSE(folders.admit(dir / "templates" / "a.png"));
  touch(dir / "templates" / "a.png");
  EXPECT_EQ(folders.admit(dir / "templates" / "a.png"), fs::canonical(dir / "templates" / "a.png"));
}

TEST(ImageFoldersTest, NoFoldersAdmitNothing) {
  velto::testing::TempDir dir;
  touch(dir / "a.png");
  EXPECT_FALSE(ImageFolders({}, {}).admit(dir / "a.png"));
}

}  // namespace
}  // namespace velto::tools::locate_target
