/*
 * Checks how a template argument becomes a file path. Text without a slash or backslash is an id,
 * looked up as a PNG in the template folder; other text is a path. The result is the canonical
 * path, with links resolved, and it must lie inside the template or capture folders, otherwise the
 * answer is TEMPLATE_NOT_FOUND. The tests run on a small tree of files in a temporary folder.
 */
#include "tools/builtins/locate_target/template_path.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace velto::tools::locate_target {
namespace {

namespace fs = std::filesystem;

// An output stream does not create folders, so the parents are made first. One byte of content is
// enough because the tests resolve paths and never decode the files.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

class ResolveTemplatePathTest : public ::testing::Test {
 protected:
  ResolveTemplatePathTest() {
    touch(templates / "button.png");
    touch(templates / ".png");
    // A backslash is an ordinary character in a file name here, so this is one file directly in
    // the templates folder.
    touch(templates / "x\\y");
    touch(templates / "sub" / "inner.png");
    touch(captures / "shot.png");
    touch(dir / "outside" / "evil.png");
    fs::create_symlink(dir / "outside" / "evil.png", templates / "escape.png");
  }

  // Must stay the first member: the folder paths below are initialised from it in declaration
  // order.
  velto::testing::TempDir dir;
  const fs::path templates = dir / "templates";
  const fs::path captures = dir / "captures";
  const ImageFolders folders{templates, {captures}};
};

TEST_F(ResolveTemplatePathTest, IdsNameAPngInTheTemplateFolderAndPathsAreTakenAsGiven) {
  // An escaping link or path gives the same code as a file that does not exist. The NUL case has
  // length 8, so the text is "button", a NUL and "x", and it must not be shortened to the valid id
  // "button".
  struct Case {
    const char* what;
    std::string text;
    std::expected<fs::path, std::string> resolved;
  } cases[] = {
      {"a bare id", "button", fs::canonical(templates / "button.png")},
      {"the empty id names .png", "", fs::canonical(templates / ".png")},
      {"an absolute path", (captures / "shot.png").string(), fs::canonical(captures / "shot.png")},
      {"a folder passes; reading it fails later", (templates / "sub").string(), fs::canonical(templates / "sub")},
      {"an id that names no file", "missing", std::unexpected("TEMPLATE_NOT_FOUND")},
      {"a path that names no file", (templates / "missing.png").string(), std::unexpected("TEMPLATE_NOT_FOUND")},
      {"an id whose file links out of the folders", "escape", std::unexpected("TEMPLATE_NOT_FOUND")},
      {"a path out of the folders", (dir / "outside" / "evil.png").string(), std::unexpected("TEMPLATE_NOT_FOUND")},
      {"dot-dot out of the template folder", (templates / ".." / "outside" / "evil.png").string(),
       std::unexpected("TEMPLATE_NOT_FOUND")},
      {"an id cut short by a NUL", std::string("button\0x", 8), std::unexpected("TEMPLATE_NOT_FOUND")},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_template_path(c.text, folders), c.resolved) << c.what;
}

TEST_F(ResolveTemplatePathTest, RelativePathsStartAtTheCurrentDirectoryAndIdsDoNot) {
  // The template folder is the current directory here, so a relative path that stays inside resolves.
  const fs::path before = fs::current_path();
  // The current directory belongs to the whole process, so the calls are made first and the old
  // directory is put back before the results are compared.
  fs::current_path(templates);
  const auto with_slash = resolve_template_path("sub/inner.png", folders);
  const auto with_backslash = resolve_template_path("x\\y", folders);  // a path: no ".png" appended
  fs::current_path(captures);
  const auto id = resolve_template_path("button", folders);  // not ./button.png, not ./templates/button.png
  fs::current_path(before);

  EXPECT_EQ(with_slash, fs::canonical(templates / "sub" / "inner.png"));
  EXPECT_EQ(with_backslash, fs::canonical(templates / "x\\y"));
  EXPECT_EQ(id, fs::canonical(templates / "button.png"));
}

TEST_F(ResolveTemplatePathTest, WithoutATemplateFolderIdsAreNotFound) {
  // Only ids depend on the template folder; a full path into the capture folder still resolves.
  const ImageFolders no_templates({}, {captures});
  EXPECT_EQ(resolve_template_path("button", no_templates), std::unexpected("TEMPLATE_NOT_FOUND"));
  EXPECT_EQ(resolve_template_path((captures / "shot.png").string(), no_templates), fs::canonical(captures / "shot.png"));
}

}  // namespace
}  // namespace velto::tools::locate_target
