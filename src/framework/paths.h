// The application's folders, resolved by the XDG base-directory rules from its identifier: where
// settings, data, logs and temporary files go, and where the resources beside the executable lie.
// Each answer is an absolute path or a text saying why there is none; nothing here creates folders.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace velto::framework {

// What resolution reads, taken from the process by PathResolver::from_process or given by a test.
// An environment value that is empty or not an absolute path counts as unset, as the XDG rules say.
struct PathInputs {
  std::string identifier;  // reverse-DNS application identifier; one folder name
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::optional<std::string> tmpdir;
  std::optional<std::string> xdg_runtime_dir;
  std::expected<std::filesystem::path, std::string> executable = std::unexpected(std::string("unknown"));
};

class PathResolver {
 public:
  explicit PathResolver(PathInputs inputs) : inputs_(std::move(inputs)) {}

  // Reads the environment now; HOME, when unset or not absolute, comes from the user database, and
  // the executable from /proc/self/exe.
  static PathResolver from_process(std::string identifier);

  // $XDG_CONFIG_HOME/<id>, else $HOME/.config/<id>.
  std::expected<std::filesystem::path, std::string> app_config_dir() const;
  // $XDG_DATA_HOME/<id>, else $HOME/.local/share/<id>.
  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  // "logs" in the data folder.
  std::expected<std::filesystem::path, std::string> app_log_dir() const;
  // The folder that holds the executable.
  std::expected<std::filesystem::path, std::string> resource_dir() const;
  // $TMPDIR, else /tmp.
  std::expected<std::filesystem::path, std::string> temp_dir() const;
  // $XDG_RUNTIME_DIR; an error when it is unset, which the XDG rules allow (callers need a fallback).
  std::expected<std::filesystem::path, std::string> runtime_dir() const;

 private:
  std::expected<std::filesystem::path, std::string> under_base(const std::optional<std::string>& xdg_value,
                                                               const char* xdg_name, const char* home_suffix,
                                                               const char* folder) const;
  PathInputs inputs_;
};

}  // namespace velto::framework
