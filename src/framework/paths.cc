/*
 * Turns a snapshot of the process's surroundings into absolute folder paths, or into a text saying
 * why a folder cannot be named. from_process takes the snapshot once; the queries then work on it
 * alone, so a later change to the environment does not reach an existing resolver. Paths from the
 * environment pass through absolute_or_none, and the configuration, data and log folders share
 * under_base, which puts the identifier below the base it picks.
 */
#include "framework/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace velto::framework {

namespace fs = std::filesystem;

namespace {

// Copies the text, because a later setenv may change what getenv pointed to. A variable set to ""
// comes back as an empty string, which absolute_or_none then treats like an unset one.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The XDG rules: a value that is empty or relative is ignored.
std::optional<fs::path> absolute_or_none(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  fs::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  // Works on the text alone and resolves no symlinks: "/home/a/../b/" becomes "/home/b/", and the
  // next step makes that "/home/b".
  path = path.lexically_normal();
  if (path.filename().empty() && path != path.root_path()) path = path.parent_path();  // drop a trailing "/"
  return path;
}

// The identifier is joined as exactly one path component: ".." or a "/" would lead to another
// folder, and a NUL would end the path early in a system call.
bool valid_folder_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::optional<std::string> home_from_user_database() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit, hence the fixed size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves found null.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

}  // namespace

PathResolver PathResolver::from_process(std::string identifier) {
  PathInputs inputs;
  inputs.identifier = std::move(identifier);
  inputs.xdg_config_home = env("XDG_CONFIG_HOME");
  inputs.xdg_data_home = env("XDG_DATA_HOME");
  inputs.home = env("HOME");
  if (!absolute_or_none(inputs.home)) inputs.home = home_from_user_database();
  inputs.tmpdir = env("TMPDIR");
  inputs.xdg_runtime_dir = env("XDG_RUNTIME_DIR");
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    // Kept rather than returned, so that only resource_dir fails when the link cannot be read.
    inputs.executable = std::unexpected("cannot read /proc/self/exe: " + error.message());
  } else {
    inputs.executable = exe;
  }
  return PathResolver(std::move(inputs));
}

std::expected<fs::path, std::string> PathResolver::under_base(const std::optional<std::string>& xdg_value,
                                                              const char* xdg_name, const char* home_suffix,
                                                              const char* folder) const {
  std::string prefix = std::string("cannot resolve the ") + folder + " folder: ";
  if (!valid_folder_name(inputs_.identifier)) {
    return std::unexpected(prefix + "invalid application identifier \"" + inputs_.identifier + "\"");
  }
  // With the identifier "org.example.app", no usable XDG_CONFIG_HOME and HOME "/home/u", the
  // configuration folder is "/home/u/.config/org.example.app".
  if (auto base = absolute_or_none(xdg_value)) return *base / inputs_.identifier;
  if (auto home = absolute_or_none(inputs_.home)) return *home / home_suffix / inputs_.identifier;
  return std::unexpected(prefix + "neither " + xdg_name + " nor HOME is set to an absolute path");
}

std::expected<fs::path, std::string> PathResolver::app_config_dir() const {
  return under_base(inputs_.xdg_config_home, "XDG_CONFIG_HOME", ".config", "configuration");
}

std::expected<fs::path, std::string> PathResolver::app_data_dir() const {
  return under_base(inputs_.xdg_data_home, "XDG_DATA_HOME", ".local/share", "data");
}

std::expected<fs::path, std::string> PathResolver::app_log_dir() const {
  auto data = under_base(inputs_.xdg_data_home, "XDG_DATA_HOME", ".local/share", "log");
  if (!data) return data;
  return *data / "logs";
}

std::expected<fs::path, std::string> PathResolver::resource_dir() const {
  const std::string prefix = "cannot resolve the resource folder: ";
  if (!inputs_.executable) return std::unexpected(prefix + inputs_.executable.error());
  const fs::path& exe = *inputs_.executable;
  if (!exe.is_absolute() || !exe.has_parent_path()) {
    return std::unexpected(prefix + "the executable's path \"" + exe.string() + "\" is not absolute");
  }
  return exe.lexically_normal().parent_path();
}

std::expected<fs::path, std::string> PathResolver::temp_dir() const {
  if (auto tmp = absolute_or_none(inputs_.tmpdir)) return *tmp;
  return fs::path("/tmp");
}

std::expected<fs::path, std::string> PathResolver::runtime_dir() const {
  if (auto run = absolute_or_none(inputs_.xdg_runtime_dir)) return *run;
  return std::unexpected(std::string("XDG_RUNTIME_DIR is not set to an absolute path"));
}

}  // namespace velto::framework
