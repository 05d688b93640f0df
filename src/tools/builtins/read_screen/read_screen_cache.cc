#include "tools/builtins/read_screen/read_screen_cache.h"

#include "screen/capture_folder.h"

namespace velto::tools {

ReadScreenCache::ReadScreenCache(Clock clock) : clock_(clock ? std::move(clock) : Clock(screen::unix_ms_now)) {}

std::optional<ReadScreenEntry> ReadScreenCache::lookup(const std::string& key) {
  std::uint64_t now = clock_();
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  const ReadScreenEntry& entry = found->second;
  if (now >= entry.captured_at_ms && now - entry.captured_at_ms < kReadScreenReuseMs) return entry;
  entries_.erase(found);
  return std::nullopt;
}

void ReadScreenCache::store(const std::string& key, ReadScreenEntry entry) {
  entry.captured_at_ms = clock_();
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(key, std::move(entry));
}

}  // namespace velto::tools
