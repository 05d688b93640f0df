/*
 * Hands out the live settings under their mutex; a thread already holding LockedSettings must not
 * call snapshot(), as the mutex is not recursive.
 */
#include "config/settings_store.h"

namespace velto::config {

AppConfig SettingsStore::snapshot() const {
  std::lock_guard lock(mutex_);
  // The copy is complete before the guard unlocks.
  return live_;
}

LockedSettings lock(SettingsStore& store) { return LockedSettings(store); }

}  // namespace velto::config
