// locate_target on the real screen: a helper window shows a picture drawn at 0.8, 1.0 or 1.2 times
// the size the template was cut at; read_screen captures the window and locate_target finds the
// template at the right place, size and scale. A grey look-alike of a coloured template fails the
// colour gate. Each also with the capture held in memory only, as a tracking tick takes it.
#include "tools/builtins/locate_target/locate_target_tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

#include "matcher/test_images.h"
#include "platform/windows.h"
#include "screen/capture_folder.h"
#include "screen/screen_capture.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"
#include "tools/builtins/read_screen/read_screen_tool.h"

namespace velto::tools::locate_target {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velto::testing::textured_image;
using velto::testing::write_png;
using velto::testing::XTestWindow;

class LocateOnScreenTest : public ::testing::Test {
 protected:
  LocateOnScreenTest() { fs::create_directories(templates); }

  // Shows `picture` in a helper window, captures the window with read_screen and locates `template_id`
  // in the capture. `offset` receives where the picture's top-left pixel lies in the capture. With
  // `in_memory` the capture is no file.
  tools::ToolResult locate_in_window(const cv::Mat& picture, const std::string& template_id, json extra,
                                     cv::Point& offset) {
    // The counter gives each picture its own file name, so a later window never reads a file that
    // an earlier one was given.
    const std::string png = write_png(dir / ("shown" + std::to_string(++shown) + ".png"), picture);
    XTestWindow helper({.x = 240, .y = 160, .png = png});
    EXPECT_TRUE(helper.ready());
    // The picture fills the client area, while the capture is placed by window_rect, which may
    // include a frame. The difference between the two corners is the offset: a client left of 245
    // and a window x of 240 would give 5.
    auto client = platform::default_windows()->client_rect_on_screen(helper.window());
    EXPECT_TRUE(client);
    // A gtest ASSERT needs a void function, so this helper reports with EXPECT and returns early
    // by hand. The default result then fails the caller's own checks.
    if (!client) return {};

    // Declared before the context because the context only borrows a pointer to it; it has to live
    // until both tools have run.
    std::optional<screen::LookCaptures> held;
    if (in_memory) held.emplace(screen::LookCaptures::Files::none);
    tools::ReadScreenTool read_screen(std::make_shared<tools::ReadScreenCache>());
    tools::ToolContext context;
    context.captures = held ? &*held : nullptr;
    context.window = window_guard::WindowGuardSpec{.hwnd = helper.window(), .pid = static_cast<std::uint32_t>(helper.pid())};
    const tools::ToolResult captured = read_screen.execute(context, json{{"mode", "window"}});
    EXPECT_TRUE(captured.success) << captured.error_code.value_or("");
    if (!captured.success) return captured;
    // image_ref is filled in both modes, but in memory mode no file may exist at that path. This
    // proves that the second mode does not quietly fall back to the disk.
    EXPECT_EQ(fs::exists(captured.data["image_ref"].get<std::string>()), !in_memory);
    offset = {client->left - captured.data["window_rect"]["x"].get<int>(),
              client->top - captured.data["window_rect"]["y"].get<int>()};

    auto captures = screen::capture_dir();
    EXPECT_TRUE(captures) << captures.error();
    // The capture folder counts as an image folder of the tool, because read_screen's image_ref
    // has to be admitted before the picture is located.
    const LocateTargetTool tool(ImageFolders(templates, {captures.value_or(fs::path())}), [] { return 0.75f; });
    json args = {{"image_ref", captured.data["image_ref"]}, {"template_id", template_id}};
    // Keys in extra replace those set above, and an empty object changes nothing.
    args.update(extra);
    // Uses the same context as the capture, which is how a picture held only in memory can be
    // found again from its image_ref.
    return tool.execute(context, args);
  }

  velto::testing::TempDir dir;
  const fs::path templates = dir / "templates";
  int shown = 0;
  bool in_memory = false;
};

TEST_F(LocateOnScreenTest, FindsATemplateDrawnSmallerOrLarger) {
  const cv::Mat base = textured_image(200, 150, CV_8UC3, 21);
  const cv::Rect cut(60, 40, 48, 36);
  write_png(templates / "button.png", base(cut).clone());
  // These three values are among the scales the tool tries, so the match should come from the
  // scale that was drawn and not from a neighbour.
  for (float scale : {0.8f, 1.0f, 1.2f}) {
    for (bool memory : {false, true}) {
      SCOPED_TRACE(memory ? "held in memory" : "written to a file");
      in_memory = memory;
      cv::Mat picture;
      // INTER_AREA averages the source pixels when shrinking, which avoids aliasing that would
      // lower the score; enlarging uses linear interpolation.
      cv::resize(base, picture, cv::Size(), scale, scale, scale < 1.0f ? cv::INTER_AREA : cv::INTER_LINEAR);
      cv::Point offset;
      const tools::ToolResult result = locate_in_window(picture, "button", json::object(), offset);
      ASSERT_TRUE(result.success) << scale << " " << result.error_code.value_or("") << " " << result.data;
      const json& rect = result.data["rect"];
      // At 0.8 the cut moves to 60 * 0.8 = 48 and 40 * 0.8 = 32, with a size of 38.4 by 28.8.
      // Whole-pixel boxes cannot hit such sizes exactly, hence the small tolerances.
      EXPECT_NEAR(rect["x"].get<int>(), offset.x + cut.x * scale, 2) << scale;
      EXPECT_NEAR(rect["y"].get<int>(), offset.y + cut.y * scale, 2) << scale;
      EXPECT_NEAR(rect["w"].get<int>(), cut.width * scale, 1) << scale;
      EXPECT_NEAR(rect["h"].get<int>(), cut.height * scale, 1) << scale;
      // The scale is reported as a widened float, so the same float widened here compares equal;
      // the literal 0.8 as a double would not.
      EXPECT_EQ(result.data["debug"]["best_scale"], static_cast<double>(scale));
      EXPECT_GT(result.data["confidence"].get<double>(), 0.9) << scale;
    }
  }
}

TEST_F(LocateOnScreenTest, AGreyLookAlikeFailsTheColourGate) {
  const cv::Mat texture = textured_image(48, 36, CV_8UC1, 8) / 2 + 120;
  const cv::Mat zero = cv::Mat::zeros(texture.size(), CV_8UC1);
  cv::Mat red, grey;
  cv::merge(std::vector<cv::Mat>{zero, zero, texture}, red);
  cv::cvtColor(red, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(grey, grey, cv::COLOR_GRAY2BGR);
  write_png(templates / "red.png", red);

  // The patch has to be a three-channel picture like the background, or copyTo would not write
  // into the scene. It sits at (50, 30), which the final checks add to the offset.
  auto scene = [](const cv::Mat& patch) {
    cv::Mat picture(120, 160, CV_8UC3, cv::Scalar(40, 40, 40));
    patch.copyTo(picture(cv::Rect(50, 30, patch.cols, patch.rows)));
    return picture;
  };
  const json gate = {{"color_gate", {{"enabled", true}}}};
  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "held in memory" : "written to a file");
    in_memory = memory;
    cv::Point offset;
    // Runs before the red scene with the same template and gate, so the two results differ only
    // through the colour shown on the screen.
    const tools::ToolResult look_alike = locate_in_window(scene(grey), "red", gate, offset);
    EXPECT_FALSE(look_alike.success);
    EXPECT_EQ(look_alike.error_code, "LOCATE_COLOR_MISMATCH") << look_alike.data;
    EXPECT_EQ(look_alike.data["diagnostics"]["color_gate"]["reason"], "patch_no_color");

    const tools::ToolResult real = locate_in_window(scene(red), "red", gate, offset);
    ASSERT_TRUE(real.success) << real.error_code.value_or("") << real.data;
    // The picture is shown at its original size, so no scaling is involved and the position has to
    // match to the pixel.
    EXPECT_EQ(real.data["rect"]["x"], offset.x + 50);
    EXPECT_EQ(real.data["rect"]["y"], offset.y + 30);
  }
}

}  // namespace
}  // namespace velto::tools::locate_target
