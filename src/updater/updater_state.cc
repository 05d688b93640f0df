/*
 * Implements the shared update state and the mapping from error text to error codes. Setters
 * replace a whole optional under its own mutex and getters return copies, so callers hold no lock
 * while they work with a result. No method takes two of these locks at once.
 */
#include "updater/updater_state.h"

#include <glib.h>

namespace velto::updater {

namespace {

// Unicode lower-casing, so that a word in any letter case is found.
std::string lower(std::string_view text) {
  // GLib returns a newly allocated string, which is copied into the result and then freed here.
  gchar* folded = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string result = folded ? folded : std::string(text);
  g_free(folded);
  return result;
}

}  // namespace

std::string endpoint_error_code(std::string_view text) {
  return std::string(lower(text).find("endpoint") != std::string::npos ? kNoEndpoint : kCheckFailed);
}

// A signature problem outranks the stage: text containing "Signature" gives the signature code
// during both download and installation.
std::string download_error_code(bool install_stage, std::string_view text) {
  if (lower(text).find("signature") != std::string::npos) return std::string(kInvalidSignature);
  return std::string(install_stage ? kInstallFailed : kDownloadFailed);
}

// log_ is built from the member settings_, since the parameter has been moved from by then. This
// needs settings_ to stay declared before log_ in the class.
UpdaterState::UpdaterState(UpdaterSettings settings)
    : settings_(std::move(settings)),
      log_(settings_.log_dir ? std::optional(*settings_.log_dir / "updater.log") : std::nullopt) {}

void UpdaterState::set_downloaded_package(std::string version, std::optional<std::string> url, Bytes bytes) {
  std::lock_guard lock(package_mutex_);
  package_ = DownloadedPackage{std::move(version), std::move(url), std::move(bytes)};
}

// The copy shares the package bytes through their shared pointer, so they stay alive for the
// caller even if the package is cleared meanwhile.
std::optional<DownloadedPackage> UpdaterState::downloaded_package() const {
  std::lock_guard lock(package_mutex_);
  return package_;
}

void UpdaterState::clear_downloaded_package() {
  std::lock_guard lock(package_mutex_);
  package_.reset();
}

void UpdaterState::set_pending_release(PendingRelease release) {
  std::lock_guard lock(pending_mutex_);
  pending_ = std::move(release);
}

std::optional<ReleaseTarget> UpdaterState::pending_release() const {
  std::lock_guard lock(pending_mutex_);
  // A release lacking its address or signature stays stored but is reported as none, so a caller
  // can't tell it from an absent one.
  if (!pending_ || !pending_->url || !pending_->signature) return std::nullopt;
  return ReleaseTarget{pending_->version, *pending_->url, *pending_->signature, pending_->notes};
}

void UpdaterState::clear_pending_release() {
  std::lock_guard lock(pending_mutex_);
  pending_.reset();
}

std::optional<std::vector<std::string>> UpdaterState::stored_endpoints() const {
  std::lock_guard lock(endpoints_mutex_);
  return endpoints_;
}

void UpdaterState::set_stored_endpoints(std::optional<std::vector<std::string>> endpoints) {
  std::lock_guard lock(endpoints_mutex_);
  endpoints_ = std::move(endpoints);
  // Counts every call, even one that stores an equal list. The list is replaced first and the lock
  // is still held, so whoever sees the new count and then asks for the endpoints gets this list or
  // a later one.
  endpoints_generation_.fetch_add(1);
}

void set_auto_update_enabled(UpdaterState& state, bool enabled) { state.auto_update_enabled.store(enabled); }

}  // namespace velto::updater
