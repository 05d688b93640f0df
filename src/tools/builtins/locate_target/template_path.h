// Turning locate_target's template argument (a bare template id or a path) into the file to read.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/builtins/locate_target/image_folders.h"

namespace velto::tools::locate_target {

// A text with a "/" or a backslash is a path (relative to the current directory when relative);
// any other text, the empty one included, is a template id: the file "<id>.png" in the application's
// template folder. Returns the real path of an existing entry inside `folders` (a folder passes;
// reading it fails later), or "TEMPLATE_NOT_FOUND".
std::expected<std::filesystem::path, std::string> resolve_template_path(std::string_view text,
                                                                         const ImageFolders& folders);

}  // namespace velto::tools::locate_target
