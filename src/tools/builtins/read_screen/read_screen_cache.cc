/*
 * Keeps recent captures in a map behind a mutex and judges their age by one rule, `reusable`, on
 * lookup and on store alike. Both read the clock before taking the lock, so a supplied clock runs
 * outside it.
 */
#include "tools/builtins/read_screen/read_screen_cache.h"

#include "screen/capture_folder.h"

namespace velto::tools {

ReadScreenCache::ReadScreenCache(Clock clock) : clock_(clock ? std::move(clock) : Clock(screen::unix_ms_now)) {}

namespace {

bool reusable(const ReadScreenEntry& entry, std::uint64_t now) {
  // An entry stamped 1000 is reusable at 1300 (age 300) and stale at 1301.
  return now >= entry.captured_at_ms && now - entry.captured_at_ms < kReadScreenReuseMs;
}

}  // namespace

std::optional<ReadScreenEntry> ReadScreenCache::lookup(const std::string& key) {
  std::uint64_t now = clock_();
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  const ReadScreenEntry& entry = found->second;
  // The entry is copied out under the lock, so a later store that erases it cannot affect the
  // caller.
  if (reusable(entry, now)) return entry;
  entries_.erase(found);
  return std::nullopt;
}

void ReadScreenCache::store(const std::string& key, ReadScreenEntry entry) {
  const std::uint64_t now = clock_();
  // Overwrites whatever stamp the caller passed in.
  entry.captured_at_ms = now;
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [now](const auto& kept) { return !reusable(kept.second, now); });
  entries_.insert_or_assign(key, std::move(entry));
}

std::size_t ReadScreenCache::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace velto::tools
