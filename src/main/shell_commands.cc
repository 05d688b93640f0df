/*
 * Implements the page's commands for leaving the program, opening the log folder or a web address,
 * and reading the system version and install channel. Opening hands the target to kOpener as a
 * detached process, so success means that it started. The two readers split fetching from parsing:
 * get_os_version and get_install_channel gather the input, and the text functions work on strings
 * alone. A value that cannot be determined is nullopt, not an error.
 */
#include "main/shell_commands.h"

#include <cstdint>
#include <system_error>
#include <vector>

#include "files/regular_file.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "json_record/utf8.h"
#include "url/url.h"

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

}  // namespace

void exit_app(framework::App& app) { app.exit(0); }

std::expected<void, std::string> open_log_dir(const logger::LogState& log) {
  auto started = platform::start_detached(std::string(kOpener), {log.log_dir.string()});
  if (!started) return std::unexpected(prefixed(kFailedToOpenLogFolder, started.error()));
  return {};
}

std::expected<void, std::string> open_external_url(const std::string& url) {
  auto parsed = url::parse(url);
  if (!parsed) return std::unexpected(prefixed(kInvalidExternalUrl, parsed.error()));
  if (parsed->scheme != "https" && parsed->scheme != "http") return std::unexpected(std::string(kUnsupportedUrlScheme));
  // Passes on the parsed href, not the caller's text, so what is opened is the same URL whose
  // scheme was checked.
  auto started = platform::start_detached(std::string(kOpener), {parsed->href});
  if (!started) return std::unexpected(prefixed(kFailedToOpenExternalUrl, started.error()));
  return {};
}

std::optional<std::string> os_version_text(const std::optional<std::string>& version_id,
                                           const std::optional<std::string>& kernel_release) {
  if (!version_id || version_id->empty()) return std::nullopt;
  std::string build;
  if (kernel_release) {
    // Keeps the leading digits and dots: VERSION_ID "22.04" with kernel "6.8.0-45-generic" gives
    // "22.04.6.8.0". A release such as "6.9.rc1" leaves "6.9.", whose last dot is then dropped.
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
  if (!json_record::is_valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = json_record::trim_unicode_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  std::string channel(trimmed);

  if (channel.ends_with(')')) {
    const auto open = channel.rfind(" (");
    if (open != std::string::npos) {
      // Leaves out the two characters of " (" and the closing ")". In "stable (12)" open is 6 and
      // the size 11, so 11 - 6 - 3 = 2 characters from index 8 give "12", and the channel becomes
      // "stable". "beta (x)" and "beta ()" stay whole.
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
  // The link names the running executable, so the folder does not depend on the working directory
  // or on how the program was started. With the error_code overload a failed read gives nullopt
  // instead of an exception.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) return std::nullopt;
  return install_channel_in(executable.parent_path());
}

}  // namespace velto::main
