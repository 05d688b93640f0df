#include "framework/gtk/web_process_renderer.h"

#include <cstdlib>

namespace velto::framework::gtk {

// The pages are a strip of controls and a transparent overlay: nothing that profits from the GPU.
// The DMA-BUF renderer of WebKitGTK 2.42 and later makes the web process load Mesa (on machines
// without a GPU, llvmpipe with LLVM) and keep GL buffers for every view: measured under Xvfb with
// WebKitGTK 2.50, the web process of both windows took 110-165 MB (PSS) with it and about 60 MB
// without it, drawing the same pixels. WebKit reads the variable in the UI process when it starts
// its first web process; there is no API for the choice (see WebKitGTK's environment variables).
// Delete once WebKit offers the choice as a setting or its DMA-BUF renderer stops costing this.
void prefer_shared_memory_renderer() { setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0); }

}  // namespace velto::framework::gtk
