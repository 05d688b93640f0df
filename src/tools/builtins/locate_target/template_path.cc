/*
 * Builds a candidate path from an id or a path text, then lets the folders decide: both kinds pass
 * through the same admit call, and each way of failing gives the same code.
 */
#include "tools/builtins/locate_target/template_path.h"

#include "tools/locate_codes.h"

namespace velto::tools::locate_target {

std::expected<std::filesystem::path, std::string> resolve_template_path(std::string_view text,
                                                                         const ImageFolders& folders) {
  const auto not_found = std::unexpected(std::string(kTemplateNotFound));
  std::filesystem::path path;
  // "icons/ok.png" is used as written, while "ok" becomes ok.png in the template folder. The
  // suffix is added to every id, so "ok.png" looks for ok.png.png.
  if (text.find_first_of("/\\") != std::string_view::npos) {
    path = std::filesystem::path(text);
  } else {
    // Ids resolve in the application's template folder, never in the current directory.
    if (folders.templates().empty()) return not_found;
    std::string file_name(text);
    file_name += ".png";
    path = folders.templates() / file_name;
  }
  auto admitted = folders.admit(path);
  if (!admitted) return not_found;
  return std::move(*admitted);
}

}  // namespace velto::tools::locate_target
