/*
 * Draws 16 bytes from getrandom, overwrites the six version and variant bits, and formats the rest
 * unchanged as text; a failed read returns an error and no UUID.
 */
#include "trace/uuid_v4.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace velto::trace {

std::expected<std::string, std::string> random_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // A call may deliver fewer bytes than asked, so each pass requests only the remainder, at the
  // offset reached.
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("failed to read the system random source: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  // The low bits stay random: 0xa7 becomes 0x47 here, and 0xd3 becomes 0x93 in byte 8.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Counted in bytes, two digits each, which gives groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace velto::trace
