// The managed update state: the release a check or download found, the verified package kept for
// installation, the endpoint list the pages stored, and the busy and auto-update flags. Each
// optional field has its own lock, held only to copy, replace or clear; the flags are atomics. The
// state also carries the fixed settings of this process (running version, plug-in settings, log
// file, network limits), so that tests can build one against a local server and a private folder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/http_client.h"
#include "updater/updater_log.h"

namespace velto::updater {

// The closed set of update error codes.
inline constexpr std::string_view kNoEndpoint = "UPDATER_NO_ENDPOINT";
inline constexpr std::string_view kCheckFailed = "UPDATER_CHECK_FAILED";
inline constexpr std::string_view kDownloadFailed = "UPDATER_DOWNLOAD_FAILED";
inline constexpr std::string_view kInstallFailed = "UPDATER_INSTALL_FAILED";
inline constexpr std::string_view kInvalidSignature = "UPDATER_INVALID_SIGNATURE";
inline constexpr std::string_view kBlockedByRuntime = "UPDATER_BLOCKED_BY_RUNTIME";

struct UpdaterError {
  std::string error_code;
  bool operator==(const UpdaterError&) const = default;
};
inline UpdaterError error(std::string_view code) { return UpdaterError{std::string(code)}; }

// "UPDATER_NO_ENDPOINT" when the lower-cased text mentions an endpoint, else "UPDATER_CHECK_FAILED".
std::string endpoint_error_code(std::string_view text);
// "UPDATER_INVALID_SIGNATURE" when the lower-cased text mentions a signature; otherwise the install
// or download failure by stage.
std::string download_error_code(bool install_stage, std::string_view text);

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct DownloadedPackage {
  std::string version;
  std::optional<std::string> url;
  Bytes bytes;
};

struct PendingRelease {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// A release and the one package chosen for this computer.
struct ReleaseTarget {
  std::string version;
  std::string url;
  std::string signature;
  std::optional<std::string> notes;
  bool operator==(const ReleaseTarget&) const = default;
};

struct UpdaterSettings {
  std::string version;             // the running program's version
  nlohmann::json plugin = nlohmann::json::object();  // {"endpoints": [...], "pubkey": "...", ...}
  std::optional<std::filesystem::path> log_dir;      // folder of "updater.log"; none writes no file
  http::HttpLimits limits;
  // The manifest's request ends within `manifest_deadline`, and its body may hold at most
  // `manifest_max_bytes`; a whole check, its attempts and pauses included, ends within
  // `check_deadline`. A package download ends within `package_deadline`, which grows with the bytes
  // that came.
  std::chrono::milliseconds manifest_deadline{30000};
  std::chrono::milliseconds check_deadline{60000};
  std::uint64_t manifest_max_bytes = 1024 * 1024;
  http::GrowingDeadline package_deadline{std::chrono::minutes(2), 16 * 1024};
  std::string platform_key = "linux-x86_64";
  std::chrono::milliseconds retry_pause{600};
  // The clock the deadlines are read on; the steady clock when empty (tests move time themselves).
  std::function<std::chrono::steady_clock::time_point()> clock;
  std::string app_name = "Velto";
  // Where the running installation lives (its "bin" holds the program) and where installers are
  // written; none makes an installation fail.
  std::optional<std::filesystem::path> install_prefix;
  std::filesystem::path temp_dir = "/tmp";
  // The process whose end the installer waits for before it replaces files; this one when none.
  std::optional<long> ending_pid;
  // Ends the process once the installer runs (it waits for that and starts the program again).
  std::function<void()> after_install;
};

class UpdaterState {
 public:
  explicit UpdaterState(UpdaterSettings settings);

  const UpdaterSettings& settings() const { return settings_; }
  // The settings' clock, read now.
  std::chrono::steady_clock::time_point now() const {
    return settings_.clock ? settings_.clock() : std::chrono::steady_clock::now();
  }
  UpdaterLog& log() { return log_; }

  void set_downloaded_package(std::string version, std::optional<std::string> url, Bytes bytes);
  std::optional<DownloadedPackage> downloaded_package() const;
  void clear_downloaded_package();

  void set_pending_release(PendingRelease release);
  // The pending release when it has both a package address and a signature.
  std::optional<ReleaseTarget> pending_release() const;
  void clear_pending_release();

  std::optional<std::vector<std::string>> stored_endpoints() const;
  // Also counts a generation, so that a download started before the change is not kept after it.
  void set_stored_endpoints(std::optional<std::vector<std::string>> endpoints);
  std::uint64_t endpoints_generation() const { return endpoints_generation_.load(); }

  std::atomic<bool> check_busy{false};
  std::atomic<bool> install_busy{false};
  std::atomic<bool> download_busy{false};
  std::atomic<bool> auto_update_enabled{true};

 private:
  const UpdaterSettings settings_;
  UpdaterLog log_;
  mutable std::mutex package_mutex_;
  std::optional<DownloadedPackage> package_;
  mutable std::mutex pending_mutex_;
  std::optional<PendingRelease> pending_;
  mutable std::mutex endpoints_mutex_;
  std::optional<std::vector<std::string>> endpoints_;
  std::atomic<std::uint64_t> endpoints_generation_{0};
};

// Holds a busy flag from a successful compare-and-swap until the end of the scope.
class BusyGuard {
 public:
  // Owns the flag only when it changed it from false to true.
  explicit BusyGuard(std::atomic<bool>& flag) : flag_(&flag) {
    bool expected = false;
    owned_ = flag.compare_exchange_strong(expected, true);
  }
  ~BusyGuard() {
    if (owned_) flag_->exchange(false);
  }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  bool owned() const { return owned_; }
  // Gives the flag back now (before the events that follow a finished step).
  void release() {
    if (owned_) flag_->exchange(false);
    owned_ = false;
  }

 private:
  std::atomic<bool>* flag_;
  bool owned_ = false;
};

// The command `set_auto_update_enabled`.
void set_auto_update_enabled(UpdaterState& state, bool enabled);

}  // namespace velto::updater
