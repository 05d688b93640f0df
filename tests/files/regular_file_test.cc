// Reading a whole small file: only regular files, never blocking on a FIFO, never reading a device
// without end, links followed or refused as asked, the cap, and files that cannot be read.
#include "files/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace velto::files {
namespace {

using velto::testing::TempDir;

// The temporary stream closes at the end of the statement, so the bytes are in the file before a
// test reads it.
void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(RegularFileTest, ReadsRegularFilesAndRefusesEverythingElse) {
  TempDir dir;
  write_bytes(dir / "settings", "{\"a\":1}\n");
  write_bytes(dir / "empty", "");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "settings", dir / "link");
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  std::filesystem::create_symlink(dir / "loop", dir / "loop");
  // Cut at the NUL, as a C call would do, this path names the existing "settings" file. Expecting
  // "missing" shows that the wrong file is not read in its place. The NUL is added as a counted
  // string because a literal would end at it.
  const std::string with_nul = (dir / "settings").string() + std::string(1, '\0') + "x";

  struct Case {
    const char* what;
    std::filesystem::path path;
    Links links;
    std::optional<std::string> bytes;  // none: refused with `failure`
    // Left at its zero value in the rows that expect bytes, where it is not looked at.
    ReadFailure failure;
  } cases[] = {
      {"a regular file", dir / "settings", Links::follow, "{\"a\":1}\n", {}},
      {"an empty file", dir / "empty", Links::follow, "", {}},
      {"a link to a regular file, followed", dir / "link", Links::follow, "{\"a\":1}\n", {}},
      {"a link to a regular file, refused", dir / "link", Links::refuse, std::nullopt, ReadFailure::not_regular},
      {"nothing of that name", dir / "missing", Links::follow, std::nullopt, ReadFailure::missing},
      {"below a file", dir / "settings" / "x", Links::follow, std::nullopt, ReadFailure::missing},
      {"a dangling link", dir / "dangling", Links::follow, std::nullopt, ReadFailure::missing},
      {"a folder", dir / "folder", Links::follow, std::nullopt, ReadFailure::not_regular},
      {"a FIFO without a writer, which must not block", dir / "fifo", Links::follow, std::nullopt,
       ReadFailure::not_regular},
      {"a link to /dev/zero, which must not be read without end", dir / "zero", Links::follow, std::nullopt,
       ReadFailure::not_regular},
      {"a link that leads to itself", dir / "loop", Links::follow, std::nullopt, ReadFailure::unreadable},
      {"a path holding a NUL, which names another file", with_nul, Links::follow, std::nullopt, ReadFailure::missing},
  };
  for (const auto& c : cases) {
    // The cap of 1024 is far above the few bytes written here, so it decides none of these cases.
    auto read = read_regular_file(c.path, 1024, c.links);
    if (c.bytes) {
      // The streamed text is evaluated only when the assertion fails, so error() is not asked of a
      // successful read.
      ASSERT_TRUE(read) << c.what << ": " << read.error().text(1024);
      EXPECT_EQ(*read, *c.bytes) << c.what;
    } else {
      ASSERT_FALSE(read) << c.what;
      EXPECT_EQ(read.error().failure, c.failure) << c.what << ": " << read.error().text(1024);
    }
  }
}

// Four bytes pass a cap of 4 and fail a cap of 3, so the cap itself is still allowed. The error
// text is given the cap by the caller, hence text(3) for "larger than 3 bytes".
TEST(RegularFileTest, TheCapCountsTheBytesReadNotTheSizeReported) {
  TempDir dir;
  write_bytes(dir / "four", "abcd");
  EXPECT_EQ(read_regular_file(dir / "four", 4).value_or("refused"), "abcd");
  auto over = read_regular_file(dir / "four", 3);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().failure, ReadFailure::too_large);
  EXPECT_EQ(over.error().text(3), "larger than 3 bytes");

  // Files under /proc report a size of 0 and have content all the same.
  auto status = read_regular_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status) << status.error().text(1 << 20);
  EXPECT_TRUE(status->starts_with("Name:")) << *status;
  // A check of the reported size would let this through, since 0 is below 16; only counting while
  // reading finds the excess.
  auto capped = read_regular_file("/proc/self/status", 16);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().failure, ReadFailure::too_large);
}

TEST(RegularFileTest, AFileWithoutReadPermissionIsUnreadableWithTheSystemsReason) {
  TempDir dir;
  write_bytes(dir / "secret", "x");
  ASSERT_EQ(::chmod((dir / "secret").c_str(), 0), 0);
  // Root may read a file whatever its mode, so the read has to happen without privileges. The
  // lambda folds its checks into one bool, which is judged out here.
  EXPECT_TRUE(velto::testing::in_unprivileged_child(dir.path(), [&] {
    auto read = read_regular_file(dir / "secret", 1024);
    return !read && read.error().failure == ReadFailure::unreadable &&
           read.error().text(1024) == "Permission denied (os error 13)";
  }));
  auto missing = read_regular_file(dir / "missing", 1024);
  ASSERT_FALSE(missing);
  // Error 2 is ENOENT, as 13 above is EACCES; the text keeps both the system's words and the
  // number.
  EXPECT_EQ(missing.error().text(1024), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velto::files
