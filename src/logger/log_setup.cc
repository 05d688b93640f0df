/*
 * Both entry points build the same layer with init_in_dir(): create the folder, prune old files,
 * open the current one, then start the writer and the facility. init() installs the facility for
 * the process and init_with_dir() for the calling thread. Only then does finish() log the start
 * event, which needs an installed facility to reach the new file. The returned state owns the
 * writer guard and, in the second case, the thread scope.
 */
#include "logger/log_setup.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <system_error>
#include <vector>

#include "logger/daily_file_writer.h"
#include "logger/level_filter.h"
#include "logger/log_events.h"
#include "files/private_folder.h"

namespace velto::logger {
namespace fs = std::filesystem;

namespace {

bool is_utc_date(std::string_view text) {
  // The length is tested first because the fixed positions below are read without further checks.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return false;
  }
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const std::chrono::year_month_day date{std::chrono::year(number(0, 4)),
                                         std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                         std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  // Rejects dates that have the right shape but do not exist, such as a February 30.
  return date.ok();
}

std::expected<LogState, std::string> finish(const fs::path& dir, LogLayer layer, std::string_view version,
                                            std::optional<ThreadScope> scope) {
  // The guard and the scope move into the state before the event is logged, and stay with the
  // caller afterwards.
  LogState state{dir, std::move(layer.writer_guard), std::string(kLogFileName), std::move(scope)};
  log_app_start(dir, version);
  return state;
}

bool is_blank(std::string_view text) {
  // The parameter is unsigned because isspace() is undefined for negative values. An empty text
  // counts as blank, so app_version() falls back to the built-in version for it.
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

}  // namespace

std::string_view built_in_version() { return VELTO_VERSION; }

std::string_view app_version(std::string_view manifest_version) {
  return is_blank(manifest_version) ? built_in_version() : manifest_version;
}

bool is_log_file(const fs::directory_entry& entry) {
  std::error_code ec;
  // Does not follow links, so a symbolic link with a log file's name is not counted or pruned.
  const fs::file_status status = entry.symlink_status(ec);
  if (ec || !fs::is_regular_file(status)) {
    return false;
  }
  const std::string name = entry.path().filename().string();
  if (name == kLogFileName) {
    return true;
  }
  // The 11 extra characters are the dot and a ten-character date.
  return name.size() == kLogFileName.size() + 11 && name.starts_with(kLogFileName) &&
         name[kLogFileName.size()] == '.' && is_utc_date(std::string_view(name).substr(kLogFileName.size() + 1));
}

bool newer_first(const fs::path& a, const fs::path& b) {
  std::error_code a_error;
  std::error_code b_error;
  const fs::file_time_type a_time = fs::last_write_time(a, a_error);
  const fs::file_time_type b_time = fs::last_write_time(b, b_error);
  // Files whose time cannot be read sort last and are pruned first. Two such files compare as
  // equal, which keeps this a valid ordering for the sort.
  if (a_error) {
    return false;
  }
  return b_error || a_time > b_time;
}

void prune_log_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator listing(dir, ec);
  if (ec) {
    return;
  }
  std::vector<fs::path> files;
  // Paths are collected before anything is removed, so the folder does not change while it is
  // being listed. A listing that breaks off still has its files so far pruned.
  for (auto it = listing; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      break;
    }
    if (is_log_file(*it)) {
      files.push_back(it->path());
    }
  }
  std::stable_sort(files.begin(), files.end(), newer_first);
  // With no more than kKeptLogFiles files the loop does not run. A failed removal is ignored and
  // the next file is tried.
  for (std::size_t i = kKeptLogFiles; i < files.size(); ++i) {
    fs::remove(files[i], ec);
  }
}

std::expected<LogLayer, std::string> init_in_dir(const fs::path& dir, Clock clock) {
  std::error_code ec;
  if (auto made = files::make_private_folders(dir); !made) ec = made.error();
  if (ec) {
    return std::unexpected("failed to create log directory " + dir.string() + ": " + ec.message());
  }
  // Runs before the current file is opened, so pruning cannot remove a file the new writer has
  // just created.
  prune_log_files(dir);
  auto file = DailyFileWriter::open(dir, std::string(kLogFileName), clock());
  if (!file) {
    return std::unexpected(file.error());
  }
  WriterGuard guard(std::move(*file));
  // The queue is fetched from the guard before the guard is moved into the result.
  auto facility = std::make_shared<const LogFacility>(LevelFilter::standard(), guard.queue(), std::move(clock));
  return LogLayer{std::move(facility), std::move(guard)};
}

std::expected<LogState, std::string> init(const AppHandle& app) {
  fs::path log_file;
  if (app.app_log_dir) {
    log_file = *app.app_log_dir / kLogFileName;
  } else if (app.app_data_dir) {
    log_file = *app.app_data_dir / "logs" / kLogFileName;
  } else {
    return std::unexpected("failed to resolve log path: " + app.app_data_dir.error());
  }
  const fs::path dir = log_file.parent_path();
  auto layer = init_in_dir(dir);
  if (!layer) {
    return std::unexpected(layer.error());
  }
  if (auto installed = install_process_wide(layer->facility); !installed) {
    return std::unexpected("failed to install the process-wide log facility: " + installed.error());
  }
  // The bridge for records of other logging facilities (GLib's, once the desktop shell exists)
  // feeds log_foreign_record(), whose filter is this facility's; it needs no installation here.
  return finish(dir, std::move(*layer), app_version(app.manifest_version), std::nullopt);
}

std::expected<LogState, std::string> init_with_dir(const fs::path& dir, Clock clock) {
  auto layer = init_in_dir(dir, std::move(clock));
  if (!layer) {
    return std::unexpected(layer.error());
  }
  // Has to exist before finish() is called, or the start event would not go to this folder's log.
  ThreadScope scope(layer->facility);
  return finish(dir, std::move(*layer), built_in_version(), std::move(scope));
}

}  // namespace velto::logger
