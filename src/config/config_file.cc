#include "config/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "config/os_error.h"
#include "record/float_text.h"
#include "hotkey/hotkey_string.h"

namespace velto::config {
namespace {

constexpr std::uint64_t kRetiredTrackingLimitMs = 10000;

struct ConfigPathCell {
  std::once_flag once;
  std::atomic<bool> set{false};
  std::filesystem::path path;
};

ConfigPathCell& config_path_cell() {
  static ConfigPathCell cell;
  return cell;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  // Reading a folder "succeeds" with nothing in it on some systems; it is not a settings file.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  return bytes;
}

std::string utc_stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Keeps the bytes of an unreadable settings file beside it; returns the copy's path or the reason.
std::expected<std::filesystem::path, std::string> keep_broken_copy(const std::filesystem::path& path) {
  std::filesystem::path copy = path;
  copy += ".broken-" + utc_stamp();
  std::error_code ec;
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  return copy;
}

enum class Purpose { startup, reread };

// Steps shared by the start-up load and the locator's re-read; only the start-up load writes.
AppConfig read_settings(const std::filesystem::path& path, Purpose purpose) {
  AppConfig config;
  bool needs_save = false;
  auto bytes = read_file(path);
  if (!bytes) {
    config = default_app_config();
  } else if (auto parsed = record::read_text<AppConfig>(*bytes)) {
    config = std::move(*parsed);
  } else {
    std::string line = "Failed to parse config, using defaults: " + parsed.error().text();
    std::cerr << line << "\n";
    // The first save after start replaces the unreadable file with the defaults: keep the user's
    // text beside it so that nothing they wrote is lost.
    if (purpose == Purpose::startup) {
      auto copy = keep_broken_copy(path);
      if (copy) std::cerr << "[Config] the unreadable config.json is kept as " << copy->string() << "\n";
      else std::cerr << "[Config] keeping a copy of the unreadable config.json failed: " << copy.error() << "\n";
    }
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

// Writes all bytes to a new file beside `path`, flushes it to disk and renames it over `path`.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = path;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  auto fail = [&](int error) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(error));
  };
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
    return std::unexpected(os_error_text(error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(error));
  }
  // The rename itself reaches the disk with the folder's entry.
  std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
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
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("failed to create config dir: " + os_error_text(ec));
  }
  std::string text = record::to_text(config, record::Layout::indented);
  if (auto written = replace_file(path, text); !written) return std::unexpected("failed to write config: " + written.error());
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
