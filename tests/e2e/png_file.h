// Writes the pictures the whole-program tests show on screen and hand the program as templates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "screen/png_writer.h"

namespace velto::testing {

// Writes `rgba` (w x h, 4 bytes a pixel) as a PNG file at `path`, making its folder.
inline void write_png(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgba, int w, int h) {
  auto png = velto::screen::encode_png(rgba, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  ASSERT_TRUE(png);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

}  // namespace velto::testing
