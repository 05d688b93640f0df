/*
 * Turns dotted version text into four numbers, cutting one part off the front per round; the two
 * set-up steps have empty bodies.
 */
#include "main/runtime_check.h"

#include <charconv>

namespace velto::main {

namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<std::uint32_t> parse_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint32_t value = 0;
  // from_chars takes no leading "+", hence the removal above. It stops at the first non-digit, so
  // the end check is what rejects "0-dev".
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<DottedVersion> parse_dotted_version(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  const auto digit = text.find_first_of("0123456789");
  if (digit == std::string_view::npos) return std::nullopt;
  text.remove_prefix(digit);

  DottedVersion version{};
  for (std::size_t index = 0; index < version.size(); ++index) {
    const auto dot = text.find('.');
    auto part = parse_part(text.substr(0, dot));
    if (!part) return std::nullopt;
    version[index] = *part;
    // The parts not reached keep their 0: "v4.10" gives {4, 10, 0, 0}. After four parts the loop
    // ends, so a fifth is not looked at.
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return version;
}

void set_opencv_dll_directory(framework::App&) {}

void ensure_vc_runtime(framework::App&) {}

}  // namespace velto::main
