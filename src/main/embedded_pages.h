// The pages and the default window icon compiled into the executable. The definitions are generated
// at build time from ui/dist (cmake/EmbedAssets.cmake).
#pragma once

#include <span>

#include "framework/asset_table.h"

namespace velto::main {

const framework::AssetTable& embedded_pages();

// PNG bytes of the 32 x 32 default window icon (also the tray icon).
std::span<const unsigned char> embedded_window_icon();

}  // namespace velto::main
