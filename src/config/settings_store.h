// The live settings document behind the configuration lock, with the path it is saved to. The
// click controller owns one; the validated update, the controller's own updates and every
// snapshot go through its lock, which is held while "config.json" is written.
#pragma once

#include <filesystem>
#include <mutex>

#include "config/app_config.h"

namespace velto::config {

class SettingsStore {
 public:
  SettingsStore(std::filesystem::path path, AppConfig initial) : path_(std::move(path)), live_(std::move(initial)) {}
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // A deep copy of the live document.
  AppConfig snapshot() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  friend class LockedSettings;
  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  AppConfig live_;
};

// The held configuration lock and what it guards. Not re-entrant: never take it twice.
class LockedSettings {
 public:
  explicit LockedSettings(SettingsStore& store) : store_(store), lock_(store.mutex_) {}
  AppConfig& live() { return store_.live_; }
  const std::filesystem::path& path() const { return store_.path_; }

 private:
  SettingsStore& store_;
  std::unique_lock<std::mutex> lock_;
};

// Takes the configuration lock.
LockedSettings lock(SettingsStore& store);

}  // namespace velto::config
