#include "main/shell_commands.h"

#include <cstdint>
#include <system_error>
#include <vector>

#include "files/regular_file.h"
#include "main/external_url.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace velto::main {

namespace {

constexpr std::string_view kFailedToOpenLogFolder = "failed to open log folder: ";
constexpr std::string_view kInvalidExternalUrl = "invalid external url: ";
constexpr std::string_view kUnsupportedUrlScheme = "unsupported url scheme";
constexpr std::string_view kFailedToOpenExternalUrl = "failed to open external url: ";
constexpr std::size_t kMaxInstallChannelBytes = 64 * 1024;  // one short line

std::string prefixed(std::string_view prefix, std::string_view text) {
  std::string out(prefix);
  out.append(text);
  return out;
}

// Decodes one UTF-8 sequence at `i`; nullopt when it is malformed, overlong or a surrogate.
std::optional<char32_t> decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  char32_t cp;
  char32_t min;
  if (lead < 0x80) {
    length = 1;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

std::optional<std::vector<std::pair<char32_t, std::size_t>>> decode(std::string_view text) {
  std::vector<std::pair<char32_t, std::size_t>> code_points;  // code point and its byte offset
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    auto cp = decode_at(text, i, length);
    if (!cp) return std::nullopt;
    code_points.emplace_back(*cp, i);
    i += length;
  }
  return code_points;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

void exit_app(framework::App& app) { app.exit(0); }

std::expected<void, std::string> open_log_dir(const logger::LogState& log) {
  auto started = platform::start_detached(std::string(kOpener), {log.log_dir.string()});
  if (!started) return std::unexpected(prefixed(kFailedToOpenLogFolder, started.error()));
  return {};
}

std::expected<void, std::string> open_external_url(const std::string& url) {
  auto parsed = parse_external_url(url);
  if (!parsed) return std::unexpected(prefixed(kInvalidExternalUrl, parsed.error()));
  if (parsed->scheme != "https" && parsed->scheme != "http") return std::unexpected(std::string(kUnsupportedUrlScheme));
  auto started = platform::start_detached(std::string(kOpener), {parsed->href});
  if (!started) return std::unexpected(prefixed(kFailedToOpenExternalUrl, started.error()));
  return {};
}

std::optional<std::string> os_version_text(const std::optional<std::string>& version_id,
                                           const std::optional<std::string>& kernel_release) {
  if (!version_id || version_id->empty()) return std::nullopt;
  std::string build;
  if (kernel_release) {
    build = kernel_release->substr(0, kernel_release->find_first_not_of("0123456789."));
    while (!build.empty() && build.back() == '.') build.pop_back();
  }
  if (build.empty()) return *version_id;
  return *version_id + "." + build;
}

std::optional<std::string> get_os_version() {
  return os_version_text(platform::read_os_release_value("VERSION_ID"), platform::kernel_release());
}

std::optional<std::string> install_channel_from_text(std::string_view text) {
  auto code_points = decode(text);
  if (!code_points) return std::nullopt;
  std::size_t first = 0;
  std::size_t last = code_points->size();
  while (first < last && is_white_space((*code_points)[first].first)) ++first;
  while (last > first && is_white_space((*code_points)[last - 1].first)) --last;
  if (first == last) return std::nullopt;
  const std::size_t begin = (*code_points)[first].second;
  const std::size_t end = last < code_points->size() ? (*code_points)[last].second : text.size();
  std::string channel(text.substr(begin, end - begin));

  if (channel.ends_with(')')) {
    const auto open = channel.rfind(" (");
    if (open != std::string::npos) {
      const std::string_view digits = std::string_view(channel).substr(open + 2, channel.size() - open - 3);
      if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) channel.resize(open);
    }
  }
  if (channel.empty()) return std::nullopt;
  return channel;
}

std::optional<std::string> install_channel_in(const std::filesystem::path& folder) {
  auto text = files::read_regular_file(folder / kInstallChannelFile, kMaxInstallChannelBytes);
  if (!text) return std::nullopt;
  return install_channel_from_text(*text);
}

std::optional<std::string> get_install_channel() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) return std::nullopt;
  return install_channel_in(executable.parent_path());
}

}  // namespace velto::main
