// The captures that one tool registry's "read_screen" calls share (`ReadScreenCache`): a capture of
// the same window, mode and region stored at most 300 ms earlier is reused instead of capturing
// again. An entry too old to be reused is dropped when a lookup finds it or when anything is stored,
// so a caller whose region changes every call (tracking a moving target) keeps only the captures of
// the last 301 ms, not one per region ever read. Safe to use from several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "screen/capture_name.h"

namespace velto::tools {

struct ReadScreenEntry {
  std::string path;
  std::uint64_t captured_at_ms = 0;
  screen::CaptureArea region;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A capture is reused while it is younger than this many milliseconds.
inline constexpr std::uint64_t kReadScreenReuseMs = 301;

class ReadScreenCache {
 public:
  // Milliseconds since the Unix epoch; the system clock unless a test gives its own.
  using Clock = std::function<std::uint64_t()>;
  explicit ReadScreenCache(Clock clock = {});

  // The entry of `key` when it is younger than kReadScreenReuseMs by the clock; an older one (or one
  // stamped in the future: the clock went back) is removed and nullopt returned.
  std::optional<ReadScreenEntry> lookup(const std::string& key);

  // Stores `entry` under `key` stamped with the clock's time now, replacing any entry of that key,
  // and drops every entry no longer reusable.
  void store(const std::string& key, ReadScreenEntry entry);

  // How many entries are kept.
  std::size_t size();

 private:
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, ReadScreenEntry, std::less<>> entries_;
};

}  // namespace velto::tools
