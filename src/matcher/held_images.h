// Pictures a caller holds in memory under the paths they are known by, before or instead of a file
// there (a screen capture the locate step searches at once). The holder owns them and hands them to
// the image readers of this module (image_sources.h); nothing else can find them, and they go with
// it. Safe to use from several threads: a capture's file is written on a thread of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace velto::matcher {

class HeldImages {
 public:
  HeldImages();
  ~HeldImages();
  HeldImages(const HeldImages&) = delete;
  HeldImages& operator=(const HeldImages&) = delete;

  // Holds screen pixels (width * height * 4 bytes blue, green, red, unused) under `path` as an
  // opaque picture, replacing one held there before.
  void hold_screen_image(const std::filesystem::path& path, std::span<const std::uint8_t> bgrx, std::uint32_t width,
                         std::uint32_t height);
  void release(const std::filesystem::path& path);
  bool holds(const std::filesystem::path& path) const;

  // The file of a held picture is now written at its path: the picture leaves the holder and
  // becomes one of the process's recent images (recent_images.h), which serve only while that very
  // file is there. Nothing happens when nothing is held for the path; a file that cannot be looked
  // at lets the picture go.
  void settle(const std::filesystem::path& path);

  struct Pictures;
  // The pictures, for this module's readers (held_images_lookup.h).
  const Pictures& pictures() const { return *pictures_; }

 private:
  std::unique_ptr<Pictures> pictures_;
};

}  // namespace velto::matcher
