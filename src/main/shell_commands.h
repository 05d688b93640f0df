// Commands of the pages that talk to the operating system rather than to the program's state:
// ending the program, opening the log folder and web links, the system's version, the install
// channel, and the permission commands that only matter on macOS.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "logger/log_setup.h"

namespace velto::main {

inline constexpr std::string_view kAccessibilitySettingsMacOnly = "accessibility settings only supported on macOS";
inline constexpr std::string_view kScreenRecordingRequestMacOnly =
    "screen recording permission request only supported on macOS";
inline constexpr std::string_view kInstallChannelFile = "install_channel.txt";
// The program that opens folders and links in the user's chosen application.
inline constexpr std::string_view kOpener = "xdg-open";

// `exit_app`: asks the application to end with code 0.
void exit_app(framework::App& app);

// `open_log_dir`: opens the log folder with the opener, without waiting for it. Error: "failed to
// open log folder: " and the system's reason.
std::expected<void, std::string> open_log_dir(const logger::LogState& log);

// `open_external_url`: opens an http or https link, normalised, with the opener. Errors: "invalid
// external url: " and the parser's description; "unsupported url scheme" for every other scheme;
// "failed to open external url: " and the system's reason.
std::expected<void, std::string> open_external_url(const std::string& url);

// `get_os_version`: the os-release VERSION_ID, "." and the kernel's release number ("12.6.1.0");
// the version alone without a kernel number; null without a VERSION_ID.
std::optional<std::string> get_os_version();
// The same from given facts; `kernel_release` is cut to its leading dotted number.
std::optional<std::string> os_version_text(const std::optional<std::string>& version_id,
                                           const std::optional<std::string>& kernel_release);

// `get_install_channel`: the channel named in "install_channel.txt" beside the executable, or null.
std::optional<std::string> get_install_channel();
// The same for the file in `folder`.
std::optional<std::string> install_channel_in(const std::filesystem::path& folder);
// The channel of the file's bytes: null unless valid UTF-8; trimmed of Unicode white space; a final
// " (digits)" dropped; null when nothing is left.
std::optional<std::string> install_channel_from_text(std::string_view text);

}  // namespace velto::main
