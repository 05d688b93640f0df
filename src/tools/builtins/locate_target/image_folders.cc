#include "tools/builtins/locate_target/image_folders.h"

#include <algorithm>
#include <system_error>


namespace velto::tools::locate_target {
namespace {

bool has_nul(const std::filesystem::path& p) { return p.native().find('\0') != std::string::npos; }

// True when `inner` is `outer` or lies below it; both are real paths, so comparing components is
// enough.
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto [outer_end, inner_at] = std::ranges::mismatch(outer, inner);
  return outer_end == outer.end();
}

}  // namespace

ImageFolders::ImageFolders(std::filesystem::path templates, std::vector<std::filesystem::path> others)
    : templates_(std::move(templates)) {
  if (!templates_.empty()) folders_.push_back(templates_);
  for (auto& folder : others)
    if (!folder.empty()) folders_.push_back(std::move(folder));
}

std::optional<std::filesystem::path> ImageFolders::admit(const std::filesystem::path& file,
                                                         const matcher::HeldImages* held_images) const {
  // The kernel would read a path only up to its NUL, which can name another file than the text.
  if (file.empty() || has_nul(file)) return std::nullopt;
  std::error_code ec;
  auto real = std::filesystem::canonical(file, ec);
  // A capture held in memory has no file: the folder it names must be one of ours, and the image is
  // read under the very path it was held as.
  const bool held = ec && held_images != nullptr && held_images->holds(file);
  if (held) real = std::filesystem::canonical(file.parent_path(), ec) / file.filename();
  if (ec) return std::nullopt;
  for (const auto& folder : folders_) {
    if (has_nul(folder)) continue;
    // Resolved on every call: a folder may be created, or be a link, after start-up.
    const auto real_folder = std::filesystem::canonical(folder, ec);
    if (!ec && within(real, real_folder)) return held ? file : real;
  }
  return std::nullopt;
}

}  // namespace velto::tools::locate_target
