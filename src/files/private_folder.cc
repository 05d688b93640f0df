/*
 * Makes each prefix of the path from the top down, then looks at the last folder with lstat,
 * because mkdir's EEXIST is the same answer for a folder, a file and a link.
 */
#include "files/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velto::files {

std::expected<void, std::error_code> make_private_folders(const std::filesystem::path& folder) {
  const auto failure = [](int error) { return std::unexpected(std::error_code(error, std::generic_category())); };
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    // A trailing slash gives an empty last part.
    if (part.empty()) continue;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return failure(errno);
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return failure(errno);
  if (!S_ISDIR(info.st_mode)) return failure(ENOTDIR);
  if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return failure(errno);
  }
  return {};
}

}  // namespace velto::files
