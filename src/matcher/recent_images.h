// The pixels of the last few images this process wrote itself (screen captures), kept in memory
// so that reading one back moments later needs no PNG decode. An entry is used only while the file
// at its path is still the very file written (same device, inode, size and change time). Pictures
// with no file yet are the caller's own (held_images.h).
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

// Forgets every remembered image (tests, and a process that no longer wants the memory).
void forget_images();

}  // namespace velto::matcher
