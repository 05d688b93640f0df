#include "framework/gtk/web_process_renderer.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace velto::framework::gtk {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Kernel drivers that give a render node without a GPU behind it.
bool renders_nothing(const std::string& driver) { return driver == "vgem" || driver.empty(); }

}  // namespace

bool gl_is_software(const GlFacts& facts) {
  if (facts.libgl_always_software && !facts.libgl_always_software->empty() && *facts.libgl_always_software != "0") {
    return true;
  }
  if (facts.gallium_driver && (*facts.gallium_driver == "llvmpipe" || *facts.gallium_driver == "softpipe")) return true;
  return std::ranges::all_of(facts.render_node_drivers, renders_nothing);
}

GlFacts read_gl_facts(const std::filesystem::path& dev, const std::filesystem::path& sys) {
  GlFacts facts;
  facts.libgl_always_software = env("LIBGL_ALWAYS_SOFTWARE");
  facts.gallium_driver = env("GALLIUM_DRIVER");
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dev, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("renderD")) continue;
    // A node whose driver cannot be read counts as one that renders nothing.
    std::error_code link_error;
    const auto driver = std::filesystem::read_symlink(sys / name / "device" / "driver", link_error);
    facts.render_node_drivers.push_back(link_error ? std::string() : driver.filename().string());
  }
  return facts;
}

// The DMA-BUF renderer of WebKitGTK 2.42 and later draws with GL. Where GL is Mesa's software
// renderer (no GPU) it costs far more than the shared-memory renderer drawing the same pixels:
// measured under Xvfb with WebKitGTK 2.50, the web process of both windows took 110-165 MB (PSS)
// instead of about 60 MB, and the overlay's ripples 136-319 % of a core instead of under 50 %.
// With a GPU the DMA-BUF renderer is WebKit's fast path, so it stays. WebKit reads the variable in
// the UI process when it starts its first web process; there is no API for the choice.
void prefer_shared_memory_renderer() {
  if (gl_is_software(read_gl_facts())) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace velto::framework::gtk
