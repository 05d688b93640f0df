/*
 * Runs make_private_folders on real folders in a temporary directory and reads the resulting modes
 * back from the file system. One test covers creation under several umasks, the other what happens
 * when something already stands at the path.
 */
#include "files/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.h"

namespace velto::files {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  // lstat reports on a link itself, so a link cannot pass for the folder it leads to.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class ScopedUmask {
 public:
  // umask returns the mask it replaces, which the destructor puts back; the mask belongs to the
  // whole process.
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(PrivateFolderTest, EveryFolderMadeIsForTheUserAloneWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    velto::testing::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    ScopedUmask umask(mask);
    ASSERT_TRUE(make_private_folders(dir / "a" / "b" / "c"));
    for (const auto& folder : {dir / "a", dir / "a" / "b", dir / "a" / "b" / "c"}) EXPECT_EQ(mode_of(folder), 0700u) << folder;
    // What was there above is not the program's to change.
    EXPECT_EQ(mode_of(dir.path()), 0755u);
    ASSERT_TRUE(make_private_folders(dir / "a" / "b" / "c"));  // made already: nothing to do
  }
}

TEST(PrivateFolderTest, AnOpenFolderOfTheUsersIsNarrowedAndALinkIsRefused) {
  velto::testing::TempDir dir;
  fs::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0777);
  ASSERT_TRUE(make_private_folders(dir / "open"));
  EXPECT_EQ(mode_of(dir / "open"), 0700u);

  fs::create_directory_symlink(dir / "open", dir / "link");
  auto linked = make_private_folders(dir / "link");
  ASSERT_FALSE(linked);
  // The link leads to a proper folder, so ENOTDIR shows that it was not followed.
  EXPECT_EQ(linked.error(), std::error_code(ENOTDIR, std::generic_category()));

  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(make_private_folders(dir / "file"));
  EXPECT_FALSE(make_private_folders(dir / "file" / "below"));
}

}  // namespace
}  // namespace velto::files
