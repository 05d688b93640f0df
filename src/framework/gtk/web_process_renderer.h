// Which renderer WebKit's web processes use, chosen before the first web context exists.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velto::framework::gtk {

// What decides whether GL on this machine is drawn by the CPU.
struct GlFacts {
  // The kernel drivers of the render nodes (/dev/dri/renderD*), one per node; empty: no node.
  std::vector<std::string> render_node_drivers;
  // The Mesa variables that force a software renderer, when set.
  std::optional<std::string> libgl_always_software;  // LIBGL_ALWAYS_SOFTWARE
  std::optional<std::string> gallium_driver;         // GALLIUM_DRIVER
};

// True when GL would be drawn on the CPU (llvmpipe, softpipe): no render node, or only nodes of
// drivers that cannot render (vgem), or Mesa told to use its software renderer.
bool gl_is_software(const GlFacts& facts);

// The facts of this machine: render nodes under `dev` (normally /dev/dri), their drivers read from
// `sys` (normally /sys/class/drm: <node>/device/driver links to the driver), the variables from the
// environment.
GlFacts read_gl_facts(const std::filesystem::path& dev = "/dev/dri",
                      const std::filesystem::path& sys = "/sys/class/drm");

// Where GL is software, asks WebKit for its shared-memory renderer instead of the DMA-BUF one,
// unless the user chose (WEBKIT_DISABLE_DMABUF_RENDERER set either way). Must run before the first
// web view is created.
void prefer_shared_memory_renderer();

}  // namespace velto::framework::gtk
