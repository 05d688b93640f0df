/*
 * Reads facts about the running system from os-release text and uname. read_os_release_value
 * chooses the file and hands its text to os_release_value, which walks it line by line and passes
 * the matching value through unquote. Nothing is kept between calls, so each call reads again.
 */
#include "platform/system_info.h"

#include <sys/utsname.h>

#include "files/regular_file.h"

namespace velto::platform {

namespace {

constexpr std::size_t kMaxOsReleaseBytes = 64 * 1024;

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string unquote(std::string_view value) {
  // The size check keeps a lone quote from counting as both opening and closing one; size() - 2
  // would then wrap around.
  if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front()) {
    return std::string(value);
  }
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Skips the backslash so that the next character is taken literally: a\"b gives a"b. A
    // trailing backslash has nothing to escape and stays.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> os_release_value(std::string_view os_release_text, std::string_view key) {
  std::optional<std::string> found;
  while (!os_release_text.empty()) {
    const auto end = os_release_text.find('\n');
    std::string_view line = trim_blanks(os_release_text.substr(0, end));
    // A last line without a newline is consumed whole; npos + 1 would wrap to 0 and the loop would
    // never end.
    os_release_text.remove_prefix(end == std::string_view::npos ? os_release_text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || line.substr(0, equals) != key) continue;
    found = unquote(line.substr(equals + 1));
  }
  return found;
}

std::optional<std::string> read_os_release_value(std::string_view key) {
  auto text = files::read_regular_file("/etc/os-release", kMaxOsReleaseBytes);
  if (!text) text = files::read_regular_file("/usr/lib/os-release", kMaxOsReleaseBytes);
  if (!text) return std::nullopt;
  return os_release_value(*text, key);
}

std::optional<std::string> kernel_release() {
  utsname names{};
  if (uname(&names) != 0) return std::nullopt;
  return std::string(names.release);
}

}  // namespace velto::platform
