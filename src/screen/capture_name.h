// How capture files are named: "<milliseconds since the epoch>_<hash>.png", the hash a SipHash-1-3
// (all-zero key) of the capture target's handle and process and of the captured area, in lowercase
// hexadecimal without leading zeros. The same target and area in the same millisecond give the same
// name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velto::screen {

// What a capture is of: a window's handle and process as far as they are known. Only the name of
// the capture file depends on the process.
struct CaptureTarget {
  std::optional<std::uint64_t> hwnd;
  std::optional<std::uint32_t> pid;
};

struct CaptureArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const CaptureArea&) const = default;
};

// SipHash with `c` compression and `d` finalisation rounds and the 128-bit key (k0, k1).
std::uint64_t siphash(std::span<const std::uint8_t> message, std::uint64_t k0, std::uint64_t k1, int c, int d);

// The hash text of a capture: over hwnd-present (8 bytes LE) [hwnd (8 bytes LE)], pid-present
// (8 bytes LE) [pid (4 bytes LE)], then x, y, width, height (4 bytes LE each).
std::string capture_file_stem(const CaptureTarget& target, const CaptureArea& area);

// "<unix_ms>_<stem>.png".
std::string capture_file_name(std::uint64_t unix_ms, std::string_view stem);

// The capture time of a file named by capture_file_name; nullopt for any other name.
std::optional<std::uint64_t> capture_file_time(std::string_view file_name);

}  // namespace velto::screen
