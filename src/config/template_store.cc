/*
 * Holds one template folder for the whole process and turns reference strings into paths inside
 * it. set_template_root has to run first; until then the functions that use the stored root report
 * it as unset. A reference is checked twice, first as text, part by part, and then on disk with
 * symbolic links resolved. Deletion goes through the same resolution before it touches a file.
 */
#include "config/template_store.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "config/os_error.h"
#include "files/private_folder.h"

namespace velto::config::template_store {
namespace {

constexpr std::string_view kPrefix = "templates/";

// `root` is written once, before `set` is stored with release order, and readers load `set` with
// acquire order before they touch `root`. That makes reading it without a lock sound, so `root`
// must not change afterwards.
struct RootCell {
  std::once_flag once;
  std::atomic<bool> set{false};
  std::filesystem::path root;
};

RootCell& root_cell() {
  static RootCell cell;
  return cell;
}

// The range from tab to carriage return also takes in line feed, vertical tab and form feed,
// whatever the locale.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// True when `path` lies within `root` (both absolute and free of symbolic links).
bool within(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Compares whole path parts, not characters: "/data/templates2" is not within "/data/templates",
  // though a plain string prefix test would say so. Equal paths count as within.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

bool set_template_root(const std::filesystem::path& root) {
  auto& cell = root_cell();
  bool stored = false;
  // A later call skips the lambda and leaves `stored` false; a call racing with the first waits
  // until the root is in place.
  std::call_once(cell.once, [&] {
    cell.root = root;
    cell.set.store(true, std::memory_order_release);
    stored = true;
  });
  return stored;
}

std::expected<std::filesystem::path, std::string> template_root() {
  auto& cell = root_cell();
  if (!cell.set.load(std::memory_order_acquire)) return std::unexpected(std::string(kRootUnset));
  std::error_code ec;
  // Runs on each call, so a folder removed while the program runs is made again.
  if (auto made = files::make_private_folders(cell.root); !made) ec = made.error();
  if (ec) return std::unexpected(std::string(kRootCreateFailed) + os_error_text(ec));
  return cell.root;
}

std::optional<std::filesystem::path> configured_template_root() {
  auto& cell = root_cell();
  if (!cell.set.load(std::memory_order_acquire)) return std::nullopt;
  return cell.root;
}

std::expected<std::filesystem::path, std::string> resolve_reference(const std::filesystem::path& root,
                                                                    std::string_view reference) {
  const auto invalid = std::unexpected(std::string(kRefInvalid));
  std::string_view rest = trim(reference);
  // The prefix is matched exactly, case included. "templates/templates/a.png" is reduced to
  // "a.png".
  if (!rest.starts_with(kPrefix)) return invalid;
  while (rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());

  // A root, a drive ("C:") or a network prefix ("\\server") would leave the folder.
  if (!rest.empty() && is_separator(rest.front())) return invalid;
  if (rest.size() >= 2 && rest[1] == ':' && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    return invalid;
  }
  std::filesystem::path joined = root;
  std::size_t start = 0;
  // Empty and "." parts are dropped, so "a//./b" gives root/a/b. `start` may equal the size, where
  // substr still gives a valid empty part, and the next step ends the loop.
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    std::string_view part = rest.substr(start, end - start);
    // Refused even where it would stay inside, as in "a/../b"; a name that merely contains dots,
    // such as "a..b", passes.
    if (part == "..") return invalid;
    if (!part.empty() && part != ".") joined /= std::string(part);
    start = end + 1;
  }

  // The folder may hold symbolic links; the file they lead to must still be inside the root.
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts don't exist, so a reference to a missing file
  // still resolves. The root is resolved too, since it may itself be reached through a link.
  auto real_root = std::filesystem::weakly_canonical(std::filesystem::absolute(root, ec), ec);
  if (ec) return invalid;
  auto real_path = std::filesystem::weakly_canonical(std::filesystem::absolute(joined, ec), ec);
  if (ec || !within(real_path, real_root)) return invalid;
  // Gives the path as joined, not the resolved one, so deleting a reference that names a link
  // removes the link and not its target.
  return joined;
}

std::expected<void, std::string> delete_template_in(const std::filesystem::path& root, std::string_view reference) {
  auto path = resolve_reference(root, reference);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // Does not follow a final link, so a dangling link still counts as present and gets deleted.
  auto status = std::filesystem::symlink_status(*path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return {};  // nothing there to delete
  if (::unlink(path->c_str()) != 0) return std::unexpected(std::string(kDeleteFailed) + os_error_text(errno));
  return {};
}

std::expected<void, std::string> delete_template(std::string_view reference) {
  auto& cell = root_cell();
  // Reads the cell directly, because template_root would create the folder just to delete from it.
  if (!cell.set.load(std::memory_order_acquire)) return std::unexpected(std::string(kRootUnset));
  return delete_template_in(cell.root, reference);
}

}  // namespace velto::config::template_store
