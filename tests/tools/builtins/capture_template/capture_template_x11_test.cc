// capture_template without an image: the rectangle is captured from the desktop and stored; a
// rectangle beyond the desktop and a flat one are refused.
#include "tools/builtins/capture_template/capture_template_tool.h"

#include <gtest/gtest.h>

#include "matcher/test_images.h"
#include "platform/windows.h"
#include "screen/capture_folder.h"
#include "support/scoped_env.h"
#include "support/small_file_system.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace velto::tools::capture_template {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Shows a known picture in a real window and captures part of it, so the stored template can be
// compared with the same cut-out of the source picture.
TEST(CaptureTemplateScreenTest, StoresWhatTheDesktopShowsInTheRectangle) {
  velto::testing::TempDir dir;
  const fs::path templates = dir / "templates";
  const cv::Mat picture = velto::testing::textured_image(80, 60, CV_8UC3, 12);
  velto::testing::XTestWindow helper({.x = 300, .y = 200, .png = velto::testing::write_png(dir / "shown.png", picture)});
  ASSERT_TRUE(helper.ready());
  // The position is asked for, not taken from the requested 300, 200, because a window manager may
  // move the window or put a frame around its content.
  auto client = platform::default_windows()->client_rect_on_screen(helper.window());
  ASSERT_TRUE(client);

  // No capture folders are listed and the clock is left empty. Neither is needed here: no
  // image_ref is passed, and the tool must still be able to name the file.
  const CaptureTemplateTool tool(locate_target::ImageFolders(templates, {}),
                                 CaptureTemplateServices{[&]() -> std::expected<fs::path, std::string> {
                                                           fs::create_directories(templates);
                                                           return templates;
                                                         },
                                                         {}});
  const json rect = {{"x", client->left + 10}, {"y", client->top + 5}, {"w", 40}, {"h", 30}};
  const tools::ToolResult stored = tool.execute(tools::ToolContext{}, json{{"rect", rect}, {"name", "screen"}});
  ASSERT_TRUE(stored.success) << stored.error_code.value_or("");
  EXPECT_EQ(stored.data["template_w"], 40);
  EXPECT_EQ(stored.data["template_h"], 30);
  // IMREAD_COLOR gives three 8-bit channels whatever the file holds, which matches the type of the
  // source picture that norm compares it with.
  const cv::Mat file = cv::imread(stored.data["template_path"].get<std::string>(), cv::IMREAD_COLOR);
  ASSERT_EQ(file.size(), cv::Size(40, 30));
  // The offset 10, 5 is the one added to the client corner above, so screen and picture
  // coordinates line up and every pixel must be equal.
  EXPECT_EQ(cv::norm(file, picture(cv::Rect(10, 5, 40, 30)), cv::NORM_INF), 0.0);

  // A rectangle wider than the desktop is refused outright, not clipped to the part that exists.
  const tools::ToolResult beyond =
      tool.execute(tools::ToolContext{}, json{{"rect", {{"x", 0}, {"y", 0}, {"w", 100000}, {"h", 10}}}});
  EXPECT_EQ(beyond.error_code, "CAPTURE_INVALID_RECT");
  // The next window opens at the same place, so this one is closed first and cannot cover it.
  helper.close();

  velto::testing::XTestWindow plain({.x = 300, .y = 200, .width = 60, .height = 40, .color = 0x2080c0});
  ASSERT_TRUE(plain.ready());
  auto inside = platform::default_windows()->client_rect_on_screen(plain.window());
  ASSERT_TRUE(inside);
  // The cut runs from 5, 5 to 35, 25 inside a 60 x 40 window, so neither a frame nor the desktop
  // behind it can add a second colour.
  const tools::ToolResult flat = tool.execute(
      tools::ToolContext{}, json{{"rect", {{"x", inside->left + 5}, {"y", inside->top + 5}, {"w", 30}, {"h", 20}}}});
  EXPECT_EQ(flat.error_code, "CAPTURE_TEMPLATE_FLAT") << "one flat colour is no template";
}

// A full capture folder: the capture cannot be written, the answer says why in the system's words,
// and neither folder keeps a file of it.
TEST(CaptureTemplateScreenTest, AFullCaptureFolderNamesTheCauseAndLeavesNothing) {
  velto::testing::TempDir dir;
  velto::testing::SmallFileSystem disk(dir / "runtime");
  if (auto reason = disk.skip_reason()) GTEST_SKIP() << *reason;
  // Has to be set before capture_dir is called, so that the capture folder lands on the small file
  // system. It is declared after disk, so the variable is restored before the file system goes
  // away.
  velto::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "runtime").string());
  // Obtained while there is still room, so that the failure under test is writing the image and
  // not preparing its folder.
  auto captures = screen::capture_dir();
  ASSERT_TRUE(captures) << captures.error();
  ASSERT_TRUE(disk.fill());
  const fs::path templates = dir / "templates";
  const CaptureTemplateTool tool(locate_target::ImageFolders(templates, {}),
                                 CaptureTemplateServices{[&]() -> std::expected<fs::path, std::string> {
                                                           fs::create_directories(templates);
                                                           return templates;
                                                         },
                                                         {}});
  // Textured, so the flat-picture refusal cannot be the reason for the failure. Its PNG is written
  // next to the small file system, not on it, and so is unaffected by the full disk.
  const cv::Mat picture = velto::testing::textured_image(200, 150, CV_8UC3, 7);
  velto::testing::XTestWindow helper({.x = 300, .y = 200, .png = velto::testing::write_png(dir / "shown.png", picture)});
  ASSERT_TRUE(helper.ready());
  auto client = platform::default_windows()->client_rect_on_screen(helper.window());
  ASSERT_TRUE(client);
  const json rect = {{"x", client->left}, {"y", client->top}, {"w", 200}, {"h", 150}};
  const tools::ToolResult result = tool.execute(tools::ToolContext{}, json{{"rect", rect}});
  EXPECT_FALSE(result.success);
  const std::string code = result.error_code.value_or("");
  // A failed capture is reported as an internal error naming the capture folder, which keeps it
  // distinct from CAPTURE_WRITE_FAILED, the code for a template that cannot be written.
  EXPECT_TRUE(code.starts_with("CAPTURE_INTERNAL_ERROR: Failed to encode image: cannot write " + captures->string()))
      << code;
  EXPECT_TRUE(code.ends_with(": No space left on device")) << code;
  EXPECT_TRUE(fs::is_empty(*captures)) << "no capture, whole or partial";
  // is_empty throws on a path that does not exist, so this also relies on the folder service
  // having created the templates folder before the capture failed.
  EXPECT_TRUE(fs::is_empty(templates)) << "no template";
}

}  // namespace
}  // namespace velto::tools::capture_template
