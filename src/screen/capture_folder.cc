/*
 * Chooses and creates the per-user folder that holds captures, and deletes old captures from it.
 * Each candidate location goes through ensure_private_dir, which accepts a folder only if it is a
 * real directory, owned by the effective user, with mode exactly 0700. capture_dir tries the
 * locations in a fixed order, and the template path and the startup pruning both build on its
 * answer.
 */
#include "screen/capture_folder.h"

#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "screen/capture_name.h"

namespace velto::screen {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kPrivateMode = 0700;

std::string failure(const fs::path& dir, const std::string& reason) {
  return "capture folder " + dir.string() + ": " + reason;
}

}  // namespace

std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
  // An existing name is not an error here, since the checks below decide whether it can be used.
  if (mkdir(dir.c_str(), kPrivateMode) != 0 && errno != EEXIST) {
    return std::unexpected(failure(dir, std::strerror(errno)));
  }
  struct stat info {};
  // lstat does not follow a symbolic link, so a link to a directory fails the next test.
  if (lstat(dir.c_str(), &info) != 0) return std::unexpected(failure(dir, std::strerror(errno)));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(failure(dir, "is not a directory"));
  if (info.st_uid != geteuid()) return std::unexpected(failure(dir, "is owned by another user"));
  // The mask covers the set-id and sticky bits too, so 01700 is refused as well as 0755. An
  // existing folder's mode is never corrected.
  if ((info.st_mode & 07777) != kPrivateMode) return std::unexpected(failure(dir, "is not private (mode 0700)"));
  return {};
}

// The outer folder must pass first, so that "captures" is only created inside a directory already
// known to be private.
std::expected<fs::path, std::string> private_capture_dir(const fs::path& base, const std::string& folder_name) {
  fs::path app = base / folder_name;
  if (auto made = ensure_private_dir(app); !made) return std::unexpected(made.error());
  fs::path captures = app / "captures";
  if (auto made = ensure_private_dir(captures); !made) return std::unexpected(made.error());
  return captures;
}

std::expected<fs::path, std::string> capture_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Once this variable holds an absolute path the choice is final: a failure there is returned,
  // with no fallback to the folders below.
  if (runtime != nullptr && fs::path(runtime).is_absolute()) return private_capture_dir(runtime, "velto");
  // The temporary directory is shared by every user: the folder name says whose it is, but another
  // user can take that name first. Then the user's own cache folder, where nobody else can plant a
  // name, holds the captures; once made it is taken first, so the program keeps to one place.
  std::optional<fs::path> own;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && fs::path(cache).is_absolute()) {
    own = fs::path(cache);
  } else if (const char* home = std::getenv("HOME"); home != nullptr && fs::path(home).is_absolute()) {
    own = fs::path(home) / ".cache";
  }
  if (own) {
    std::error_code ignored;
    if (fs::is_directory(fs::symlink_status(*own / "velto", ignored))) {
      // A kept folder that fails the checks is not fatal; the search goes on to the temporary
      // directory.
      if (auto kept = private_capture_dir(*own, "velto")) return kept;
    }
  }
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error) return std::unexpected("capture folder: no temporary directory: " + error.message());
  auto shared = private_capture_dir(temp, "velto-" + std::to_string(geteuid()));
  if (shared || !own) return shared;
  // Creates missing parents as well, since ensure_private_dir makes one level only.
  fs::create_directories(*own, error);
  if (error) return std::unexpected(shared.error() + "; cannot create " + own->string() + ": " + error.message());
  if (auto mine = private_capture_dir(*own, "velto"); mine) return mine;
  else return std::unexpected(shared.error() + "; " + mine.error());
}

// A sibling of the captures folder, so prune_captures, which does not descend or look beside,
// leaves templates alone. Only the path is formed; nothing is created.
fs::path scaled_template_dir_beside(const fs::path& captures) { return captures.parent_path() / "templates"; }

std::expected<fs::path, std::string> scaled_template_dir() {
  auto captures = capture_dir();
  if (!captures) return std::unexpected(captures.error());
  return scaled_template_dir_beside(*captures);
}

std::size_t prune_captures(const fs::path& dir, std::uint64_t now_ms) {
  std::size_t removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    auto time = capture_file_time(it->path().filename().string());
    // Names that yield no time are left alone. The test for present or future times comes before
    // the subtraction, which would otherwise wrap round to a huge age. A file exactly at the
    // maximum age stays.
    if (!time || *time >= now_ms || now_ms - *time <= kCaptureMaxAgeMs) continue;
    std::error_code ignored;
    if (it->is_directory(ignored)) continue;
    if (fs::remove(it->path(), ignored)) ++removed;
  }
  return removed;
}

// Without a usable folder this does nothing, and the error is dropped.
void prune_captures_at_start() {
  if (auto dir = capture_dir()) prune_captures(*dir, unix_ms_now());
}

std::uint64_t unix_ms_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace velto::screen
