#include "config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>
#include <mutex>

#include "config/os_error.h"
#include "files/regular_file.h"
#include "json_record/float_text.h"
#include "hotkey/hotkey_string.h"
#include "files/private_folder.h"

namespace velto::config {
namespace {

constexpr std::uint64_t kRetiredTrackingLimitMs = 10000;
constexpr std::string_view kBrokenSuffix = ".broken-";

struct ConfigPathCell {
  std::once_flag once;
  std::atomic<bool> set{false};
  std::filesystem::path path;
};

ConfigPathCell& config_path_cell() {
  static ConfigPathCell cell;
  return cell;
}

std::string utc_stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Settings are a few kilobytes; anything far larger is not a settings file we wrote.
constexpr std::size_t kMaxSettingsBytes = 16 * 1024 * 1024;
constexpr int kMaxLinkHops = 40;  // as the system allows before ELOOP

// The file that `path` names once symbolic links are followed: a save replaces that file, so that a
// link stays a link. A missing end of the chain is the file a save creates.
std::expected<std::filesystem::path, int> link_target(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  for (int hops = 0; hops < kMaxLinkHops; ++hops) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(target, ec);
    if (ec || !std::filesystem::is_symlink(status)) return target;  // errors show at the real access
    auto next = std::filesystem::read_symlink(target, ec);
    if (ec) return std::unexpected(ec.value());
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return std::unexpected(ELOOP);
}

std::filesystem::path beside(const std::filesystem::path& file, std::string_view suffix) {
  std::filesystem::path copy = file;
  copy += std::string(suffix) + utc_stamp();
  return copy;
}

// Writes `bytes` to a new file beside `target` and flushes them to disk; the new file's path.
std::expected<std::filesystem::path, int> write_temporary(const std::filesystem::path& target, const std::string& bytes,
                                                          mode_t mode) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = target;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  // Opened for the user alone and never through a link: open() would apply the umask to `mode`.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno);
  auto fail = [&](int error) -> std::expected<std::filesystem::path, int> {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(error);
  };
  if (mode != 0600 && ::fchmod(fd, mode) != 0) return fail(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  return temp;
}

// The rename or link of a file in `folder` reaches the disk with the folder's entry.
void sync_folder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Keeps `bytes`, the content of a settings file that did not parse, beside the file `target` as
// "config.json.broken-<UTC time>", on disk before this returns; the copy's path or the reason. The
// copy is written whole under a temporary name and then linked to its name, so it appears complete
// or not at all and never replaces what already has that name (an earlier copy, a folder).
std::expected<std::filesystem::path, std::string> keep_copy(const std::filesystem::path& target, const std::string& bytes) {
  auto copy = beside(target, kBrokenSuffix);
  auto temp = write_temporary(target, bytes, 0600);
  if (!temp) return std::unexpected(os_error_text(temp.error()));
  const int linked = ::link(temp->c_str(), copy.c_str()) == 0 ? 0 : errno;
  ::unlink(temp->c_str());
  if (linked != 0) return std::unexpected(copy.filename().string() + ": " + os_error_text(linked));
  sync_folder(copy);
  return copy;
}

// Keeps the bytes of a settings file that did not parse beside it; returns the copy's path or the reason.
std::expected<std::filesystem::path, std::string> keep_broken_copy(const std::filesystem::path& path,
                                                                   const std::string& bytes) {
  auto target = link_target(path);
  if (!target) return std::unexpected(os_error_text(target.error()));
  return keep_copy(*target, bytes);
}

// True when a "config.json.broken-*" beside `target` holds exactly `bytes`.
bool copy_is_kept(const std::filesystem::path& target, const std::string& bytes) {
  const std::string prefix = target.filename().string() + std::string(kBrokenSuffix);
  const std::filesystem::path folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    auto kept = files::read_regular_file(it->path(), kMaxSettingsBytes, files::Links::refuse);
    if (kept && *kept == bytes) return true;
  }
  return false;
}

// Moves a settings file that exists but cannot be read out of the way under the same name a copy
// of a malformed one gets. Renaming needs no read permission, and the start-up save then cannot
// replace what the user cannot see. Only a regular file is moved: a link may lead to a device.
std::expected<std::filesystem::path, std::string> move_unreadable_aside(const std::filesystem::path& path) {
  auto target = link_target(path);
  if (!target) return std::unexpected(os_error_text(target.error()));
  struct stat facts {};
  if (::stat(target->c_str(), &facts) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(facts.st_mode)) return std::unexpected(std::string("not a regular file"));
  auto aside = beside(*target, kBrokenSuffix);
  if (::rename(target->c_str(), aside.c_str()) != 0) return std::unexpected(os_error_text(errno));
  return aside;
}

void report_kept(const std::expected<std::filesystem::path, std::string>& kept) {
  if (kept) std::cerr << "[Config] the unreadable config.json is kept as " << kept->string() << "\n";
  else std::cerr << "[Config] keeping a copy of the unreadable config.json failed: " << kept.error() << "\n";
}

enum class Purpose { startup, reread };

// Steps shared by the start-up load and the locator's re-read; only the start-up load writes.
AppConfig read_settings(const std::filesystem::path& path, Purpose purpose) {
  AppConfig config;
  bool needs_save = false;
  auto bytes = files::read_regular_file(path, kMaxSettingsBytes);
  if (!bytes) {
    // No file, or a folder, FIFO or device of that name: the defaults. A file that is there but
    // cannot be read holds settings the user may want back.
    const auto failure = bytes.error().failure;
    if (purpose == Purpose::startup && (failure == files::ReadFailure::unreadable || failure == files::ReadFailure::too_large)) {
      report_kept(move_unreadable_aside(path));
    }
    config = default_app_config();
  } else if (auto parsed = json_record::read_text<AppConfig>(*bytes)) {
    config = std::move(*parsed);
  } else {
    std::string line = "Failed to parse config, using defaults: " + parsed.error().text();
    std::cerr << line << "\n";
    // The first save after start replaces the unreadable file with the defaults: keep the user's
    // text beside it so that nothing they wrote is lost.
    if (purpose == Purpose::startup) report_kept(keep_broken_copy(path, *bytes));
    config = default_app_config();
  }

  auto& behavior = config.behavior;
  if (behavior.runtime_tracking_max_duration_ms == kRetiredTrackingLimitMs) {
    behavior.runtime_tracking_max_duration_ms.reset();
    needs_save = true;
  }

  auto& hotkeys = config.preference.hotkeys;
  if (auto canonical = hotkey::check_conflicts(hotkeys)) {
    if (*canonical != hotkeys) {
      hotkeys = *canonical;
      needs_save = true;
    }
  } else {
    hotkeys = default_hotkeys();
    needs_save = true;
  }

  if (needs_save && purpose == Purpose::startup) {
    if (auto saved = save(path, config); !saved) std::cerr << "Failed to persist migrated config: " << saved.error() << "\n";
  }
  return config;
}

// What a save must keep of the file it replaces. An existing file that cannot be read, or that is
// not a regular file, is refused: replacing it would lose what the user cannot see.
struct Replaced {
  std::optional<mode_t> mode;  // permission bits of the existing file; none when there is none
};
std::expected<Replaced, std::string> check_replaceable(const std::filesystem::path& path) {
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0) {
    if (errno == ENOENT) return Replaced{};
    return std::unexpected(os_error_text(errno));
  }
  if (S_ISDIR(facts.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(facts.st_mode)) return std::unexpected(std::string("not a regular file"));
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return std::unexpected(os_error_text(errno));
  return Replaced{facts.st_mode & 07777};
}

// A file that does not parse as settings (the user's hand edit gone wrong, a file of another
// program) is replaced only once a copy of its bytes is known to be on disk beside it: the copy that
// the start-up load kept, or one made now. When no copy can be made the file stays as it is.
std::expected<void, std::string> keep_before_replacing(const std::filesystem::path& target) {
  auto bytes = files::read_regular_file(target, kMaxSettingsBytes);
  if (!bytes) {
    // Missing, unreadable or not a regular file: check_replaceable decides. One too large to read
    // here is no settings file of ours and is never replaced.
    if (bytes.error().failure != files::ReadFailure::too_large) return {};
    return std::unexpected(bytes.error().text(kMaxSettingsBytes));
  }
  if (json_record::read_text<AppConfig>(*bytes)) return {};
  if (copy_is_kept(target, *bytes)) return {};
  auto kept = keep_copy(target, *bytes);
  report_kept(kept);
  if (!kept) return std::unexpected("keeping a copy of the file that does not parse failed: " + kept.error());
  return {};
}

// Writes all bytes to a new file beside `path`, flushes it to disk and renames it over `path`.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, const std::string& bytes) {
  auto replaced = check_replaceable(path);
  if (!replaced) return std::unexpected(replaced.error());
  if (auto kept = keep_before_replacing(path); !kept) return std::unexpected(kept.error());
  // A new settings file is the user's alone; a replaced one keeps its mode exactly.
  auto temp = write_temporary(path, bytes, replaced->mode.value_or(0600));
  if (!temp) return std::unexpected(os_error_text(temp.error()));
  if (::rename(temp->c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp->c_str());
    return std::unexpected(os_error_text(error));
  }
  sync_folder(path);
  return {};
}

}  // namespace

bool set_config_path(const std::filesystem::path& path) {
  auto& cell = config_path_cell();
  bool stored = false;
  std::call_once(cell.once, [&] {
    cell.path = path;
    cell.set.store(true, std::memory_order_release);
    stored = true;
  });
  return stored;
}

std::optional<std::filesystem::path> config_path() {
  auto& cell = config_path_cell();
  if (!cell.set.load(std::memory_order_acquire)) return std::nullopt;
  return cell.path;
}

AppConfig load(const std::filesystem::path& path) { return read_settings(path, Purpose::startup); }

std::expected<void, std::string> save(const std::filesystem::path& path, const AppConfig& config) {
  auto target = link_target(path);
  if (!target) return std::unexpected("failed to write config: " + os_error_text(target.error()));
  if (target->has_parent_path()) {
    std::error_code ec;
    if (auto made = files::make_private_folders(target->parent_path()); !made) ec = made.error();
    if (ec) return std::unexpected("failed to create config dir: " + os_error_text(ec));
  }
  std::string text = json_record::to_text(config, json_record::Layout::indented);
  // What the next start cannot read back would cost the user every setting: refuse it here.
  if (auto readable = json_record::read_text<AppConfig>(text); !readable) {
    return std::unexpected("failed to serialize config: " + readable.error().message);
  }
  if (auto written = replace_file(*target, text); !written) return std::unexpected("failed to write config: " + written.error());
  return {};
}

float locate_threshold_at(const std::filesystem::path& path) {
  float threshold = read_settings(path, Purpose::reread).behavior.runtime_locate_threshold;
  return threshold >= 0.0f && threshold <= 1.0f ? threshold : 0.75f;
}

float configured_locate_threshold() {
  auto path = config_path();
  if (!path) return 0.75f;
  return locate_threshold_at(*path);
}

}  // namespace velto::config
