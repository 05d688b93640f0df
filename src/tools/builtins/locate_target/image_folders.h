// The folders from which locate_target reads images. Image paths and template references in tool
// arguments come from pages and stored tasks: they are data, so a file is read only when its real
// path (every link resolved) lies inside one of these folders.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "matcher/held_images.h"

namespace velto::tools::locate_target {

class ImageFolders {
 public:
  // `templates`: the application's template folder, where bare template ids resolve (empty: none);
  // `others`: the further folders images may be read from (the capture folder, ...). The folders need
  // not exist yet.
  ImageFolders(std::filesystem::path templates, std::vector<std::filesystem::path> others);

  const std::filesystem::path& templates() const { return templates_; }

  // The real path of `file` (relative paths start at the current directory) when it exists and lies
  // inside one of the folders, the template folder included; nothing otherwise, also for a path that
  // holds a NUL character. A capture `held` holds has no file: the folder it names must be one of
  // these, and it is admitted under the very path it is held as.
  std::optional<std::filesystem::path> admit(const std::filesystem::path& file,
                                             const matcher::HeldImages* held = nullptr) const;

 private:
  std::filesystem::path templates_;
  std::vector<std::filesystem::path> folders_;  // the template folder first, when there is one
};

}  // namespace velto::tools::locate_target
