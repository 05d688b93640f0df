// "config.json": loading with its fallbacks and migrations, saving in the stored layout, and the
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

// Always gives a complete document. A missing file, or a folder, FIFO or device of that name, gives
// the built-in defaults silently; only a regular file is read, up to a size cap. A malformed one
// gives them with a line on standard error, and is first kept beside itself as
// "config.json.broken-<UTC time>" so that nothing the user wrote is lost; a file that is there but
// cannot be read (no permission, too large) is moved aside under that name, which needs no read
// permission. Values are taken as stored; only a retired tracking limit of 10000 is dropped and the
// hotkeys are normalised or, when unusable or in conflict, reset to the defaults. The file is written
// back only when one of those two changed something.
AppConfig load(const std::filesystem::path& path);

// Writes the whole document in the indented layout. A symbolic link is followed and the file it
// leads to is replaced atomically (temporary file in the same folder, flushed to disk, renamed over
// it) with the old file's permissions, so a failure leaves the old file and the link stays a link.
// Errors: "failed to create config dir: ", "failed to serialize config: " (a document that would not
// read back, such as one nested deeper than the reader allows), "failed to write config: " + the
// system's text, also when the existing file cannot be read or is not a regular file: that file is
// never replaced. An existing file that does not parse as settings is replaced only once a copy of
// its bytes is on disk beside it as "config.json.broken-<UTC time>" (the start-up load's, or one made
// here); when no copy can be made the save fails and the file stays as it is.
std::expected<void, std::string> save(const std::filesystem::path& path, const AppConfig& config);

// The runtimeLocateThreshold of CONFIG_PATH, read afresh; 0.75 before CONFIG_PATH is set or when
// the value lies outside 0..1. Never writes the file.
float configured_locate_threshold();
// The same for a given file.
float locate_threshold_at(const std::filesystem::path& path);

}  // namespace velto::config
