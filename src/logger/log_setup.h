// Setting up the JSON-lines log: the folder, pruning of old files, the daily file, the background
// writer, the filter and the line format, installed for the process (logger::init) or for one
// thread (logger::init_with_dir, used by the mock trace).
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "logger/background_writer.h"
#include "logger/dispatch.h"
#include "logger/log_facility.h"
#include "logger/timestamp.h"

namespace velto::logger {

inline constexpr std::string_view kLogFileName = "tolvane.log.jsonl";

// How many of the log's files survive pruning at start.
inline constexpr std::size_t kKeptLogFiles = 5;

// The version built into the program, used when the application manifest gives none.
std::string_view built_in_version();

// The manifest's version, or the built-in one when the manifest's is empty or only white space.
std::string_view app_version(std::string_view manifest_version);

// What logger::init needs of the application handle. Until the framework resolves its folders
// (XDG data folder of the application identifier, log folder under it), main fills this in; each
// folder is either resolved or the framework's error text.
struct AppHandle {
  std::expected<std::filesystem::path, std::string> app_log_dir;
  std::expected<std::filesystem::path, std::string> app_data_dir;
  std::string manifest_version;
};

// The managed state of the log, kept for the life of the process. Dropping it writes the queued
// lines, stops the writer thread and ends a thread-scoped installation.
struct LogState {
  std::filesystem::path log_dir;
  WriterGuard writer_guard;
  std::string file_name;
  // Set only by init_with_dir; declared last so that it ends before the writer stops.
  std::optional<ThreadScope> thread_scope;
};

// The configured log before it is installed anywhere.
struct LogLayer {
  std::shared_ptr<const LogFacility> facility;
  WriterGuard writer_guard;
};

// Creates `dir`, prunes old files, opens today's file and starts the writer. Errors:
// "failed to create log directory <dir>: <reason>" and "failed to open log file <path>: <reason>".
std::expected<LogLayer, std::string> init_in_dir(const std::filesystem::path& dir, Clock clock = system_clock());

// Sets up the log in the application's log folder ("logs" under the data folder when the log folder
// cannot be resolved), installs it for the whole process and writes app_start. Errors:
// "failed to resolve log path: <cause>", the errors of init_in_dir, and
// "failed to install the process-wide log facility: <cause>".
std::expected<LogState, std::string> init(const AppHandle& app);

// The same in `dir`, installed for the calling thread only for as long as the state lives; the
// version in app_start is the built-in one.
std::expected<LogState, std::string> init_with_dir(const std::filesystem::path& dir, Clock clock = system_clock());

// Whether a folder entry takes part in pruning: only regular files named exactly
// "tolvane.log.jsonl" or "tolvane.log.jsonl." followed by a UTC date (YYYY-MM-DD). Folders,
// links and other names that merely begin with the prefix are never touched.
bool is_log_file(const std::filesystem::directory_entry& entry);

// The pruning order: true when `a` has a readable modification time and `b` has none or an older one.
bool newer_first(const std::filesystem::path& a, const std::filesystem::path& b);

// Deletes all but the kKeptLogFiles newest log files in `dir`. Listing, time and deletion failures
// are ignored.
void prune_log_files(const std::filesystem::path& dir);

}  // namespace velto::logger
