// Installing a verified package: the installer is written into a fresh private folder, made
// executable only once it is complete, and started from an argument vector (no shell) so that it
// installs over the running installation, waits for this process to end and starts the program
// again. The command `download_and_install` runs the download first when no package is cached.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/job_runtime.h"
#include "updater/updater_state.h"

namespace velto::updater {

// The last path piece of the package address when it is a plain file name.
std::optional<std::string> package_file_name(const std::string& package_url);

// The last path piece of the package address when it is a plain file name, else
// "<app name>_<version>_update-installer.run".
std::string installer_file_name(const std::optional<std::string>& package_url, std::string_view app_name,
                                std::string_view version);

// The installer's arguments: install into `prefix` over what is there, wait for `pid` to end, start
// the program again; then the settings' extra "installerArgs" strings.
std::vector<std::string> installer_arguments(const std::filesystem::path& prefix, long pid,
                                             const nlohmann::json& plugin);

// Writes and starts the installer; "UPDATER_INSTALL_FAILED" on any failure, with the partial file
// and its folder removed.
std::expected<void, UpdaterError> install_package(UpdaterState& state, std::span<const std::uint8_t> bytes,
                                                  std::string_view version,
                                                  const std::optional<std::string>& package_url);

// Whether a run of the program's own work (a click run) would be cut off by an installation.
using RuntimeBusy = std::function<bool()>;

framework::Task<std::expected<void, UpdaterError>> download_and_install(framework::App& app, UpdaterState& state,
                                                                        RuntimeBusy runtime_busy);

}  // namespace velto::updater
