// The pixels of the last few images this process wrote itself (screen captures), kept in memory
// so that reading one back moments later needs no PNG decode. An entry is used only while the file
// at its path is still the very file written (same device, inode, size and change time).
//
// A capture that is never written to a file at all (screen::InMemoryCaptures) is held here under the
// path it reports until it is released: the image readers of this module answer that path with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace velto::matcher {

// How many images are kept; the oldest goes first.
inline constexpr std::size_t kRecentImages = 3;

// Records the RGBA pixels (width * height * 4 bytes) just written to `path`. The file must exist:
// its identity is taken now. A file that cannot be looked at is not recorded.
void remember_image(const std::filesystem::path& path, std::span<const std::uint8_t> rgba, std::uint32_t width,
                    std::uint32_t height);

// Forgets every remembered image (tests, and a process that no longer wants the memory); held ones
// stay until they are released.
void forget_images();

// Holds screen pixels (width * height * 4 bytes blue, green, red, unused) under `path`, where no
// file is, as an opaque picture until release_image(path). Held pictures do not count among the
// kRecentImages and are looked up before any file.
void hold_screen_image(const std::filesystem::path& path, std::span<const std::uint8_t> bgrx, std::uint32_t width,
                       std::uint32_t height);
void release_image(const std::filesystem::path& path);
bool holds_image(const std::filesystem::path& path);

// The file of a held picture is now written at its path: the picture becomes a remembered one (it
// counts among the kRecentImages and serves only while that very file is there). Nothing happens
// when nothing is held for the path or the file cannot be looked at (the picture is released then).
void settle_image(const std::filesystem::path& path);

}  // namespace velto::matcher
