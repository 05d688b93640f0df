// Folders of the program's own (configuration, data, logs, templates, the web view's data) are for
// the user alone, whatever umask the session was started with.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace velto::files {

// Makes `folder` and every missing folder above it with mode 0700, which no umask widens, and
// narrows `folder` itself to 0700 when it is the user's and open to others (an earlier start may
// have made it under a wider umask). Folders that exist above it are left as they are. Fails when
// a folder cannot be made, or `folder` is not a folder (a link to one counts as not).
std::expected<void, std::error_code> make_private_folders(const std::filesystem::path& folder);

}  // namespace velto::files
