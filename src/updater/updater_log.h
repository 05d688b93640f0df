// "updater.log": the updater's diagnostic lines, appended one at a time under a lock so that lines
// of concurrent jobs never interleave, and rolled to "updater.log.1" once the file passes 1 MiB (one
// old file kept). A failure to write never reaches the caller: the line is on standard error too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::updater {

class UpdaterLog {
 public:
  static constexpr std::uintmax_t kRollBytes = 1024 * 1024;

  // No path: lines go to standard error only.
  explicit UpdaterLog(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}

  // Appends one line to the file (creating its folder when missing).
  void append(std::string_view message);
  // Writes the line to standard error, then appends it.
  void line(std::string_view message);
  // A line for standard error alone.
  static void stderr_line(std::string_view message);
  // The error, then each cause, then its debug rendering, each as a line under `context`.
  void error_chain(std::string_view context, std::string_view error, const std::vector<std::string>& causes,
                   std::string_view debug);

  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  const std::optional<std::filesystem::path> path_;
  std::mutex mutex_;
};

}  // namespace velto::updater
