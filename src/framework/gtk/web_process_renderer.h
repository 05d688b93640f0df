// Which renderer WebKit's web processes use, chosen before the first web context exists.
#pragma once

namespace velto::framework::gtk {

// Asks WebKit for its shared-memory renderer instead of the DMA-BUF one, unless the user chose
// (WEBKIT_DISABLE_DMABUF_RENDERER set either way). Must run before the first web view is created.
void prefer_shared_memory_renderer();

}  // namespace velto::framework::gtk
