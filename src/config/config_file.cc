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

struct Repairs {
  bool changed = false;
  void note(std::string_view field, const std::string& found, const std::string& used) {
    std::cerr << "[Config] " << field << " " << found << " in config.json is out of range, using " << used << "\n";
    changed = true;
  }
};

template <class T>
void repair_positive(T& value, T fallback, std::string_view field, Repairs& repairs) {
  if (value <= 0) {
    repairs.note(field, std::to_string(value), std::to_string(fallback));
    value = fallback;
  }
}

template <class T>
void repair_unit_range(T& value, T fallback, std::string_view field, Repairs& repairs) {
  if (!(value >= 0 && value <= 1)) {
    repairs.note(field, record::float_text(value), record::float_text(fallback));
    value = fallback;
  }
}

void clamp_duration(std::uint64_t& value, std::string_view field, Repairs& repairs) {
  if (value > MAX_INTERVAL_MS) {
    repairs.note(field, std::to_string(value), std::to_string(MAX_INTERVAL_MS));
    value = MAX_INTERVAL_MS;
  }
}

void clamp_duration(std::optional<std::uint64_t>& value, std::string_view field, Repairs& repairs) {
  if (value) clamp_duration(*value, field, repairs);
}

void clamp_strategy_param(nlohmann::json& params, const char* key, std::string_view field, Repairs& repairs) {
  if (!params.is_object()) return;
  auto it = params.find(key);
  if (it == params.end() || !it->is_number_unsigned()) return;
  auto value = it->get<std::uint64_t>();
  clamp_duration(value, field, repairs);
  *it = value;
}

// Values that the runtime would misuse are set back to their defaults; durations that would
// overflow the clocks they end up in are limited.
void repair(BehaviorConfig& b, Repairs& repairs) {
  const BehaviorConfig d;
  repair_unit_range(b.runtime_locate_threshold, d.runtime_locate_threshold, "runtime_locate_threshold", repairs);
  repair_unit_range(b.runtime_threshold_floor, d.runtime_threshold_floor, "runtime_threshold_floor", repairs);
  repair_positive(b.runtime_retry_max, d.runtime_retry_max, "runtime_retry_max", repairs);
  repair_positive(b.runtime_vote_radius_px, d.runtime_vote_radius_px, "runtime_vote_radius_px", repairs);
  repair_positive(b.runtime_vote_min_votes, d.runtime_vote_min_votes, "runtime_vote_min_votes", repairs);
  repair_positive(b.runtime_tracking_tick_ms, d.runtime_tracking_tick_ms, "runtime_tracking_tick_ms", repairs);
  repair_positive(b.runtime_tracking_local_radius_px, d.runtime_tracking_local_radius_px,
                  "runtime_tracking_local_radius_px", repairs);
  repair_positive(b.runtime_hit_dedup_grid_px, d.runtime_hit_dedup_grid_px, "runtime_hit_dedup_grid_px", repairs);
  clamp_duration(b.interval_ms, "interval_ms", repairs);
  clamp_duration(b.max_duration_ms, "max_duration_ms", repairs);
  clamp_duration(b.runtime_retry_backoff_ms, "runtime_retry_backoff_ms", repairs);
  clamp_duration(b.runtime_tracking_tick_ms, "runtime_tracking_tick_ms", repairs);
  clamp_duration(b.runtime_tracking_max_duration_ms, "runtime_tracking_max_duration_ms", repairs);
  clamp_duration(b.runtime_click_cooldown_ms, "runtime_click_cooldown_ms", repairs);
  clamp_strategy_param(b.strategy.params, "intervalMs", "strategy interval_ms", repairs);
  clamp_strategy_param(b.strategy.params, "baseMs", "strategy base_ms", repairs);
  clamp_strategy_param(b.strategy.params, "jitterMs", "strategy jitter_ms", repairs);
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
    if (purpose == Purpose::startup) {
      auto copy = keep_broken_copy(path);
      line += copy ? " (the unreadable file is kept as " + copy->string() + ")"
                   : " (keeping a copy of the unreadable file failed: " + copy.error() + ")";
    }
    std::cerr << line << "\n";
    config = default_app_config();
  }

  auto& behavior = config.behavior;
  if (behavior.runtime_tracking_max_duration_ms == kRetiredTrackingLimitMs) {
    behavior.runtime_tracking_max_duration_ms.reset();
    needs_save = true;
  }
  Repairs repairs;
  repair(behavior, repairs);
  needs_save = needs_save || repairs.changed;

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
