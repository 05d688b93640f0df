// The choice of WebKit's renderer: the shared-memory one only where GL is drawn by the CPU.
#include "framework/gtk/web_process_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace velto::framework::gtk {
namespace {

// Each row fills the drivers of the render nodes, then LIBGL_ALWAYS_SOFTWARE, then GALLIUM_DRIVER.
// One driver that is neither empty nor vgem is enough for hardware GL, so vgem beside amdgpu gives
// false. A variable can still turn that answer to software, but the value "0" does not.
TEST(WebProcessRendererTest, SoftwareGlIsToldFromTheRenderNodesAndMesaVariables) {
  struct Case {
    const char* what;
    GlFacts facts;
    bool software;
  };
  const Case cases[] = {
      {"no render node", {}, true},
      {"a GPU's node", {{"i915"}, {}, {}}, false},
      {"only a node that renders nothing", {{"vgem"}, {}, {}}, true},
      {"a node of unknown driver", {{""}, {}, {}}, true},
      {"a GPU beside vgem", {{"vgem", "amdgpu"}, {}, {}}, false},
      {"a GPU, Mesa told to use software", {{"amdgpu"}, std::string("1"), {}}, true},
      {"a GPU, LIBGL_ALWAYS_SOFTWARE=0", {{"amdgpu"}, std::string("0"), {}}, false},
      {"a GPU, GALLIUM_DRIVER=llvmpipe", {{"nouveau"}, {}, std::string("llvmpipe")}, true},
      {"a GPU, GALLIUM_DRIVER=softpipe", {{"nouveau"}, {}, std::string("softpipe")}, true},
      {"a GPU, GALLIUM_DRIVER=radeonsi", {{"amdgpu"}, {}, std::string("radeonsi")}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(gl_is_software(c.facts), c.software) << c.what;
}

TEST(WebProcessRendererTest, RenderNodesAndTheirDriversAreReadFromDevAndSys) {
  testing::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir / "dev");
  fs::create_directories(dir / "drivers" / "amdgpu");
  // Each temporary stream creates an empty file. card0 is there to be passed over: it must add no
  // entry to the list.
  for (const char* node : {"card0", "renderD128", "renderD129"}) std::ofstream(dir / "dev" / node);
  fs::create_directories(dir / "sys" / "renderD128" / "device");
  // The driver's name is the last part of the link's target, here amdgpu.
  fs::create_symlink(dir / "drivers" / "amdgpu", dir / "sys" / "renderD128" / "device" / "driver");
  // renderD129's driver cannot be read.
  auto facts = read_gl_facts(dir / "dev", dir / "sys");
  // A folder is listed in no fixed order, so the names are sorted before comparing; the empty name
  // comes first.
  std::ranges::sort(facts.render_node_drivers);
  EXPECT_EQ(facts.render_node_drivers, (std::vector<std::string>{"", "amdgpu"}));

  // A missing device folder gives an empty list, which the table above counts as software GL.
  EXPECT_TRUE(read_gl_facts(dir / "no-such-dev", dir / "sys").render_node_drivers.empty());
}

}  // namespace
}  // namespace velto::framework::gtk
