/*
 * Builds the names of capture files and reads the time back out of them. capture_file_stem
 * serialises target and area into bytes, hashes them with siphash and prints the hash;
 * capture_file_name puts the time in front. capture_file_time accepts only a decimal time, an
 * underscore and a short hexadecimal stem, so writer and reader must change together.
 */
#include "screen/capture_name.h"

#include <bit>
#include <charconv>
#include <vector>

namespace velto::screen {
namespace {

constexpr std::string_view kExtension = ".png";
constexpr std::size_t kMaxStemDigits = 16;

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

template <class T>
void append_le(std::vector<std::uint8_t>& out, T value) {
  // Going through the unsigned type keeps the bit pattern of a negative coordinate: x = -1 appends
  // ff ff ff ff.
  auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

}  // namespace

std::uint64_t siphash(std::span<const std::uint8_t> message, std::uint64_t k0, std::uint64_t k1, int c, int d) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  auto compress = [&](std::uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < c; ++i) s.round();
    s.v0 ^= m;
  };
  std::size_t full = message.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < 8; ++k) m |= static_cast<std::uint64_t>(message[i + k]) << (8 * k);
    compress(m);
  }
  // The closing block holds the length's low byte on top and the 0 to 7 leftover bytes below: 44
  // bytes make five full blocks, then 44 << 56 joined with the last four bytes.
  std::uint64_t last = static_cast<std::uint64_t>(message.size() & 0xff) << 56;
  for (std::size_t k = 0; full + k < message.size(); ++k) last |= static_cast<std::uint64_t>(message[full + k]) << (8 * k);
  compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < d; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string capture_file_stem(const CaptureTarget& target, const CaptureArea& area) {
  std::vector<std::uint8_t> bytes;
  // The presence marker keeps an unknown handle apart from a handle of 0; the process gets one for
  // the same reason.
  append_le<std::uint64_t>(bytes, target.hwnd ? 1 : 0);
  if (target.hwnd) append_le<std::uint64_t>(bytes, *target.hwnd);
  append_le<std::uint64_t>(bytes, target.pid ? 1 : 0);
  if (target.pid) append_le<std::uint32_t>(bytes, *target.pid);
  for (std::int32_t value : {area.x, area.y, area.width, area.height}) append_le<std::int32_t>(bytes, value);
  std::uint64_t hash = siphash(bytes, 0, 0, 1, 3);
  char text[kMaxStemDigits + 1];
  // A 64-bit value needs at most 16 hexadecimal digits, so the conversion always fits.
  auto end = std::to_chars(text, text + sizeof text, hash, 16).ptr;
  return std::string(text, end);
}

std::string capture_file_name(std::uint64_t unix_ms, std::string_view stem) {
  return std::to_string(unix_ms) + "_" + std::string(stem) + std::string(kExtension);
}

std::optional<std::uint64_t> capture_file_time(std::string_view file_name) {
  if (!file_name.ends_with(kExtension)) return std::nullopt;
  file_name.remove_suffix(kExtension.size());
  std::size_t separator = file_name.find('_');
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  std::string_view stem = file_name.substr(separator + 1);
  if (stem.empty() || stem.size() > kMaxStemDigits ||
      stem.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t ms = 0;
  // Overflow sets the error, and a stray character stops the parse before the separator:
  // "12a_ff.png" stops at the a and is refused.
  auto [end, error] = std::from_chars(file_name.data(), file_name.data() + separator, ms);
  if (error != std::errc() || end != file_name.data() + separator) return std::nullopt;
  return ms;
}

}  // namespace velto::screen
