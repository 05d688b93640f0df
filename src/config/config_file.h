// "config.json": loading with its fallbacks and repairs, saving in the stored layout, and the
// locate threshold read afresh from the file. The live copy is kept by the settings store.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "config/app_config.h"

namespace velto::config {

inline constexpr std::string_view kConfigFileName = "config.json";

// Sets CONFIG_PATH, once for the life of the process. Returns false when it was already set.
bool set_config_path(const std::filesystem::path& path);
// CONFIG_PATH, or none before setup has set it.
std::optional<std::filesystem::path> config_path();

// Always gives a complete document. A missing or unreadable file gives the built-in defaults
// silently; a malformed one gives them with a line on standard error, and is first kept beside
// itself as "config.json.broken-<UTC time>" so that nothing the user wrote is lost. A retired
// tracking limit of 10000 is migrated, values the runtime would misuse are repaired (one line each
// on standard error), and the hotkeys are normalised or, when unusable, reset. The file is written
// back only when something was repaired.
AppConfig load(const std::filesystem::path& path);

// Writes the whole document in the indented layout. The file is replaced atomically (temporary
// file in the same folder, flushed to disk, renamed over it), so a failure leaves the old file.
// Errors: "failed to create config dir: ", "failed to write config: " + the system's text.
std::expected<void, std::string> save(const std::filesystem::path& path, const AppConfig& config);

// The runtimeLocateThreshold of CONFIG_PATH, read afresh; 0.75 before CONFIG_PATH is set or when
// the value lies outside 0..1. Never writes the file.
float configured_locate_threshold();
// The same for a given file.
float locate_threshold_at(const std::filesystem::path& path);

}  // namespace velto::config
