/*
 * Writes a package into a new private folder as an executable file, starts it as a process that
 * outlives this one, and then ends the program. The command first decides which package to use:
 * with stored endpoints the kept one or a new download from the release road, otherwise the kept
 * one if it is still the newest, or a fresh download by the own updater. Both roads close in the
 * same order: start the installer, clear the kept package, report "done", give back the busy flag,
 * end the program.
 */
#include "updater/install.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "updater/check.h"
#include "updater/download.h"
#include "updater/endpoints.h"
#include "updater/events.h"

namespace velto::updater {

namespace {

// Schemes that libcurl cannot fetch are parsed too. The path comes without query or fragment and
// still percent-encoded, so a "%2F" in it does not turn into a separator. The text belongs to
// libcurl and is copied before it is freed.
std::optional<std::string> url_path(const std::string& url) {
  CURLU* parsed = curl_url();
  std::optional<std::string> path;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(parsed, CURLUPART_PATH, &text, 0) == CURLUE_OK && text) path = text;
    curl_free(text);
  }
  curl_url_cleanup(parsed);
  return path;
}

// Keeps a name taken from a URL inside the installer's folder: separators are refused, and so are
// "." and "..", which would name the folder itself or its parent. The bytes are read as unsigned,
// so UTF-8 letters are not taken for control characters.
bool plain_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

// A path of /files/app-2.run gives "app-2.run"; one that ends in a slash leaves an empty piece and
// gives none.
std::optional<std::string> package_file_name(const std::string& package_url) {
  if (const auto path = url_path(package_url); path && path->starts_with('/')) {
    auto piece = trim(path->substr(path->rfind('/') + 1));
    if (plain_file_name(piece)) return piece;
  }
  return std::nullopt;
}

std::string installer_file_name(const std::optional<std::string>& package_url, std::string_view app_name,
                                std::string_view version) {
  if (package_url) {
    if (auto piece = package_file_name(*package_url)) return std::move(*piece);
  }
  // With the name velto and version 1.2.0 this is "velto_1.2.0_update-installer.run".
  return std::string(app_name) + "_" + std::string(version) + "_update-installer.run";
}

std::vector<std::string> installer_arguments(const std::filesystem::path& prefix, long pid,
                                             const nlohmann::json& plugin) {
  std::vector<std::string> arguments = {"--prefix=" + prefix.string(), "--skip-license", "--exclude-subdir",
                                        "--wait-pid=" + std::to_string(pid), "--restart"};
  if (plugin.is_object() && plugin.contains("linux") && plugin["linux"].is_object() &&
      plugin["linux"].contains("installerArgs") && plugin["linux"]["installerArgs"].is_array()) {
    // Extra arguments from the settings follow the fixed ones. Each string is passed as one
    // argument, without splitting at spaces, and other types are skipped.
    for (const auto& extra : plugin["linux"]["installerArgs"]) {
      if (extra.is_string()) arguments.push_back(extra.get<std::string>());
    }
  }
  return arguments;
}

// Success means that the installer was started, not that it has finished, since it waits for a
// process to end. No signature is checked here, so callers must pass bytes that were already
// verified.
std::expected<void, UpdaterError> install_package(UpdaterState& state, std::span<const std::uint8_t> bytes,
                                                  std::string_view version,
                                                  const std::optional<std::string>& package_url) {
  const auto& settings = state.settings();
  const auto fail = [&](const std::string& why) -> std::expected<void, UpdaterError> {
    state.log().line("[Updater] install failed: " + why);
    return std::unexpected(error(kInstallFailed));
  };
  if (!settings.install_prefix) return fail("the running installation's folder is unknown");
  // The installer replaces the program in <prefix>/bin after this process has ended. In an
  // installation this user cannot write (one that root made), it would fail with nobody left to
  // report it: the program would be gone and the pages would have been told "done".
  const auto bin = *settings.install_prefix / "bin";
  // Replacing entries in a folder needs both the write and the search permission on it.
  if (::access(bin.c_str(), W_OK | X_OK) != 0) {
    return fail("the installation folder " + bin.string() + " cannot be written: " + std::strerror(errno));
  }
  // mkdtemp writes the chosen name over the X's in this string and makes the folder for this user
  // alone, so the path is read from the string only afterwards.
  std::string folder_template = (settings.temp_dir / "velto-update-XXXXXX").string();
  if (!::mkdtemp(folder_template.data())) return fail("no private folder for the installer");
  const std::filesystem::path folder = folder_template;
  const auto path = folder / installer_file_name(package_url, settings.app_name, version);
  // For failures once the folder exists. An error while removing it is ignored, so the first
  // reason is the one that gets logged.
  const auto discard = [&](const std::string& why) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return fail(why);
  };
  // O_EXCL and O_NOFOLLOW make the open fail if anything, even a link, already has this name;
  // O_CLOEXEC keeps the descriptor out of the started installer. The file is not executable yet.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return discard("could not create the installer file");
  std::size_t written = 0;
  // One write may take fewer bytes than asked, so the loop goes on from the offset reached. An
  // early end shows below as a count that is too small.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // The file becomes executable only after all bytes are written and flushed to disk.
  const bool complete = written == bytes.size() && ::fsync(fd) == 0 && ::fchmod(fd, 0700) == 0;
  // close stands first so that it runs for an incomplete file too. It must also come before the
  // start, as Linux refuses to execute a file still open for writing.
  if (::close(fd) != 0 || !complete) return discard("could not write the installer file");

  // A process id given in the settings goes before this process's own as the one to wait for.
  const auto arguments = installer_arguments(*settings.install_prefix,
                                             settings.ending_pid.value_or(static_cast<long>(::getpid())), settings.plugin);
  const std::string program = path.string();
  // Its own session, so the installer outlives this process and its terminal; the file mask the
  // program was started with, so the installation it writes is as readable as the user makes files.
  if (auto started = platform::start_child(program, arguments, true); !started) {
    return discard("could not start the installer");
  }
  // From here the folder stays in place, because the installer runs from it.
  state.log().line("[Updater] installer started: " + program);
  return {};
}

namespace {

// Installs `package`, reporting "installing" first and "done" or "error" after.
std::expected<void, UpdaterError> install_cached(framework::App& app, UpdaterState& state,
                                                 const DownloadedPackage& package) {
  emit_status(app, "installing");
  emit_payload(app, {{"progress", 100}});
  auto installed = install_package(state, *package.bytes, package.version, package.url);
  if (!installed) {
    emit_error(app, kInstallFailed);
    return installed;
  }
  // Cleared only after the installer has started, so a failed start leaves the package for another
  // try.
  state.clear_downloaded_package();
  emit_status(app, "done");
  return {};
}

// A hook in the settings replaces the exit; the program is then not ended here.
void end_for_installer(framework::App& app, UpdaterState& state) {
  if (state.settings().after_install) {
    state.settings().after_install();
  } else {
    app.exit(0);
  }
}

}  // namespace

// On failure the pages have already received the error event when this returns, either from here
// or from the download it called, so those results are passed on without a second event.
framework::Task<std::expected<void, UpdaterError>> download_and_install(framework::App& app, UpdaterState& state,
                                                                        RuntimeBusy runtime_busy) {
  // The callback may be empty, which counts as not busy. It is asked before the install flag is
  // claimed.
  if (runtime_busy && runtime_busy()) {
    emit_error(app, kBlockedByRuntime);
    co_return std::unexpected(error(kBlockedByRuntime));
  }
  // Read once, so the road stays the same even if the endpoints change during a later wait.
  const auto stored = state.stored_endpoints();
  BusyGuard busy(state.install_busy);
  if (!busy.owned()) {
    emit_error(app, kInstallFailed);
    co_return std::unexpected(error(kInstallFailed));
  }

  if (stored && !stored->empty()) {
    // On this road a kept package is installed without asking whether a newer release exists.
    if (!state.downloaded_package()) {
      emit_status(app, "downloading");
      emit_payload(app, {{"progress", 0}, {"downloaded_bytes", 0}});
      auto downloaded = co_await download_release(app, state, stored->front());
      if (!downloaded) co_return std::unexpected(downloaded.error());
    }
    // Read from the state again, because the package can be cleared while the download is awaited.
    const auto package = state.downloaded_package();
    if (!package) {
      state.log().line("[Updater] download_and_install: the downloaded package is gone");
      emit_error(app, kInstallFailed);
      co_return std::unexpected(error(kInstallFailed));
    }
    auto installed = install_cached(app, state, *package);
    if (!installed) co_return installed;
    // Given back before the program is told to end, not left to the end of the coroutine.
    busy.release();
    end_for_installer(app, state);
    co_return installed;
  }

  std::optional<DownloadedPackage> package = state.downloaded_package();
  if (package) {
    // A cached package is installed only while it is still the newest release.
    auto urls = resolve_endpoints(state);
    if (!urls) {
      emit_error(app, urls.error().error_code);
      state.log().line("[Updater] install cached resolve_endpoints failed: " + urls.error().error_code);
      co_return std::unexpected(urls.error());
    }
    UpdaterLog::stderr_line("[Updater] install cached endpoints=" + url_list_text(*urls));
    auto latest = co_await latest_release(app, state, *urls, state.now() + state.settings().check_deadline);
    if (!latest) {
      const auto code = endpoint_error_code(latest.error());
      state.log().error_chain("[Updater] install cached check failed: " + code, latest.error(), {},
                              "CheckError(\"" + latest.error() + "\")");
      emit_error(app, code);
      co_return std::unexpected(error(code));
    }
    // Compares the texts for equality, not for order: with 1.2.0 kept and 1.2.1 found, the kept
    // package is dropped and the fresh road below looks up and downloads anew.
    if (latest->version != package->version) {
      state.clear_downloaded_package();
      package.reset();
    }
  }
  // A cached package reports its installation up front; a fresh download has already said
  // "installing" when it ended, and reports its progress only once the installer runs.
  const bool fresh = !package;
  if (fresh) {
    OwnDownloadLabels labels{"[Updater] download_and_install", "[Updater] install failed stage=", true};
    auto downloaded = co_await own_updater_download(app, state, std::move(labels));
    if (!downloaded) co_return std::unexpected(downloaded.error());
    package = DownloadedPackage{downloaded->version, std::nullopt, downloaded->bytes};
  } else {
    emit_status(app, "installing");
    emit_payload(app, {{"progress", 100}});
  }
  auto installed = install_package(state, *package->bytes, package->version, package->url);
  if (!installed) {
    // The fresh text has the form own_updater_download logs for failures after the transfer, with
    // stage 1.
    const std::string context = fresh ? "[Updater] install failed stage=1 code=" : "[Updater] install cached failed code=";
    state.log().error_chain(context + std::string(kInstallFailed), "the installer could not be written or started", {},
                            "InstallError");
    emit_error(app, kInstallFailed);
    co_return installed;
  }
  state.clear_downloaded_package();
  emit_status(app, "done");
  if (fresh) emit_payload(app, {{"progress", 100}});
  busy.release();
  end_for_installer(app, state);
  co_return installed;
}

}  // namespace velto::updater
