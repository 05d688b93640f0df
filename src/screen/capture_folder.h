// The private folder that holds screen captures, and its clean-up. Captures show whatever was on the
// user's screen, so the folder is the user's alone: "velto/captures" under $XDG_RUNTIME_DIR, else
// "velto-<uid>/captures" under the temporary directory. Every folder on the way that we create is
// made with mode 0700; one that already exists must be a real directory (not a symbolic link) owned
// by the user with mode 0700, or it is refused. Capture files older than an hour are deleted at
// start and whenever a new capture is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace velto::screen {

inline constexpr std::uint64_t kCaptureMaxAgeMs = 60 * 60 * 1000;

// The capture folder, created when missing. The error says which folder failed and why.
std::expected<std::filesystem::path, std::string> capture_dir();

// The private cache of the find-and-click runtime's scaled template copies: "templates" beside the
// capture folder `captures`, as private as it. Not created here.
std::filesystem::path scaled_template_dir_beside(const std::filesystem::path& captures);

// scaled_template_dir_beside(capture_dir()); capture_dir()'s error when that cannot be had.
std::expected<std::filesystem::path, std::string> scaled_template_dir();

// Creates `dir` and its "captures" child as private folders (see above) and returns the child.
// capture_dir() calls it with the base it chose; tests call it with their own.
std::expected<std::filesystem::path, std::string> private_capture_dir(const std::filesystem::path& base,
                                                                      const std::string& folder_name);

// Makes `dir` unless it exists, then checks (never following a link) that it is a directory of the
// user's with mode 0700. The error names the folder and the reason.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// Deletes the capture files (named as capture_name.h makes them) in `dir` whose time in the name is
// more than kCaptureMaxAgeMs before `now_ms`. Other files are left alone. Returns how many went.
std::size_t prune_captures(const std::filesystem::path& dir, std::uint64_t now_ms);

// Prunes the capture folder at start-up; nothing happens when it cannot be made.
void prune_captures_at_start();

// Milliseconds since the Unix epoch on the system clock.
std::uint64_t unix_ms_now();

}  // namespace velto::screen
