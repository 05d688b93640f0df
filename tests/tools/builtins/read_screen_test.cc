// read_screen against a real window: the data it answers for the window and desktop paths, the
// reuse of a capture younger than 301 ms (on an injected clock), the mode in the reuse key, the
// argument rules and the failure texts.
#include "tools/builtins/read_screen/read_screen_tool.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>

#include "support/eventually.h"
#include "platform/windows.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace velto::tools {
namespace {

using nlohmann::json;
using testing::XTestWindow;

// The tool's answer uses two spellings for a rectangle: window and screen rectangles have the keys
// w and h, while its region has width and height. The two helpers keep them apart.
json rect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  return {{"x", x}, {"y", y}, {"w", w}, {"h", h}};
}
json region(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

// The colour of one pixel of a PNG file, as 0xRRGGBB, and its alpha.
std::pair<std::uint32_t, int> pixel(const std::string& path, int x, int y) {
  // libpng's simplified reader needs a zeroed structure with the version set before the first
  // call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Neither value can come from a real pixel: colours fit in 24 bits and alpha is 0 to 255, so an
  // unreadable file fails the caller's comparison.
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {0xffffffff, -1};
  // Set before the buffer is sized, because PNG_IMAGE_SIZE works from the format; with four
  // channels of one byte, a pixel takes 4 bytes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr);
  std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {static_cast<std::uint32_t>(rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]), rgba[i + 3]};
}

// Opens a real window of one known colour and gives the tool a context that points at it. Time is
// under the tests' control: the cache reads its clock from the member now, so a test ages a
// capture by adding to that number instead of sleeping.
class ReadScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the runtime directory at this test's own temporary folder, replacing any earlier
    // value; TearDown removes the variable again.
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ASSERT_TRUE(helper.ready());
    auto windows = platform::default_windows();
    windows->set_foreground_window(helper.window());
    // The window manager raises windows in its own time, so the test polls until the window is
    // first in the list. The desktop path reads the screen itself, and another window on top would
    // spoil the colour check.
    ASSERT_TRUE(testing::eventually([&] { return windows->enum_windows().front() == helper.window(); }));
    // The outer rectangle includes the frame the window manager adds, while the client rectangle
    // is the window's own content. Both are in screen coordinates.
    outer = *windows->window_rect(helper.window());
    client = *windows->client_rect_on_screen(helper.window());
    context.window = window_guard::WindowGuardSpec{.hwnd = helper.window(),
                                             .pid = static_cast<std::uint32_t>(helper.pid()),
                                             .exe = "velto_x_test_window"};
  }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

  ToolResult read(json args) { return tool.execute(context, std::move(args)); }
  // The context text expected in the answer: window handle, a hyphen, then process id.
  std::string ctx_text() const { return std::to_string(helper.window()) + "-" + std::to_string(helper.pid()); }

  testing::TempDir runtime;
  XTestWindow helper{{.klass = "ReadScreen", .x = 300, .y = 250, .width = 320, .height = 200, .color = 0x20c040}};
  platform::Rect outer, client;
  std::uint64_t now = 1734350400000;
  // The lambda holds this and reads now at each call, so later changes to the member are seen by
  // the cache already built.
  std::shared_ptr<ReadScreenCache> cache = std::make_shared<ReadScreenCache>([this] { return now; });
  ReadScreenTool tool{cache};
  ToolContext context;
};

TEST_F(ReadScreenTest, CapturesTheWholeWindowAndReportsItsGeometry) {
  ToolResult result = read(json::object());
  ASSERT_TRUE(result.success) << result.error_code.value_or("");
  const json& d = result.data;
  EXPECT_EQ(d["capture_hwnd"], helper.window());
  EXPECT_EQ(d["target_hwnd"], helper.window());
  EXPECT_EQ(d["mode"], "window");
  EXPECT_EQ(d["capture_mode"], "window");
  EXPECT_EQ(d["dedup_hit"], false);
  EXPECT_EQ(d["quality_hint"], "normal");
  EXPECT_EQ(d["window_ctx_hash"], ctx_text());
  // These fields describe a desktop capture, so the window path must answer them as null rather
  // than leave them out or fill them in.
  for (const char* key : {"capture_region_screen", "capture_window_rect", "crop_region", "desktop_bounds",
                          "target_window_rect"}) {
    EXPECT_TRUE(d[key].is_null()) << key;
  }
  EXPECT_EQ(d["window_rect"], rect(outer.left, outer.top, outer.width(), outer.height()));
  EXPECT_EQ(d["region"], region(0, 0, outer.width(), outer.height()));
  EXPECT_EQ(d["width"], outer.width());
  EXPECT_EQ(d["height"], outer.height());
  // The image starts at the frame's corner, so the client offset is added first. Five pixels
  // further in lies the window's fill colour, clear of the frame.
  auto [colour, alpha] = pixel(d["image_ref"], client.left - outer.left + 5, client.top - outer.top + 5);
  EXPECT_EQ(colour, 0x20c040u);
  EXPECT_EQ(alpha, 255);
}

// The age limit is tested from both sides: 120 + 180 = 300 ms after the capture is still a hit,
// and 1 ms more is a miss that captures again and starts a new entry.
TEST_F(ReadScreenTest, ReusesACaptureYoungerThan301Milliseconds) {
  ToolResult first = read(json::object());
  ASSERT_TRUE(first.success);
  std::string image = first.data["image_ref"];

  now += 120;
  ToolResult hit = read(json::object());
  ASSERT_TRUE(hit.success);
  EXPECT_EQ(hit.data["image_ref"], image);
  EXPECT_EQ(hit.data["dedup_hit"], true);
  EXPECT_EQ(hit.data["quality_hint"], "unchanged");
  EXPECT_EQ(hit.data["window_rect"], first.data["window_rect"]);  // measured again
  now += 180;  // 300 ms after the capture
  EXPECT_EQ(read(json::object()).data["dedup_hit"], true);

  now += 1;  // 301 ms: captured again
  ToolResult again = read(json::object());
  ASSERT_TRUE(again.success);
  EXPECT_EQ(again.data["dedup_hit"], false);
  EXPECT_EQ(again.data["quality_hint"], "normal");

  // A hit does not renew the entry: 250 ms after a hit but 350 ms after the capture misses.
  now += 100;
  EXPECT_EQ(read(json::object()).data["dedup_hit"], true);
  now += 250;
  EXPECT_EQ(read(json::object()).data["dedup_hit"], false);

  // A clock that went back makes the entry look ancient.
  now -= 10;
  // The miss just before stored an entry at the then current time, so without the step back this
  // read would have been a hit.
  EXPECT_EQ(read(json::object()).data["dedup_hit"], false);
}

TEST_F(ReadScreenTest, TheDesktopPathCapturesTheScreenUnderTheWindowClipped) {
  // The region starts inside the window and reaches far beyond it. It must be cut at the window's
  // right and bottom edges: with an outer width of 330, a start at 50 would leave 280.
  ToolResult result = read({{"mode", "fullscreen"}, {"region", {{"x", 50}, {"y", 60}, {"w", 5000}, {"h", 5000}}}});
  ASSERT_TRUE(result.success) << result.error_code.value_or("");
  const json& d = result.data;
  const std::int64_t left = outer.left + 50, top = outer.top + 60;
  const json visible = rect(left, top, outer.right - left, outer.bottom - top);
  EXPECT_EQ(d["mode"], "fullscreen");
  EXPECT_EQ(d["capture_mode"], "desktop");
  EXPECT_EQ(d["capture_hwnd"], platform::default_windows()->desktop_window());
  EXPECT_EQ(d["target_hwnd"], helper.window());
  EXPECT_EQ(d["capture_region_screen"], visible);
  EXPECT_EQ(d["crop_region"], visible);
  // The captured window is the desktop, so its rectangle is the whole screen. The test needs a
  // display of 1920 by 1080.
  EXPECT_EQ(d["capture_window_rect"], rect(0, 0, 1920, 1080));
  EXPECT_EQ(d["desktop_bounds"], rect(0, 0, 1920, 1080));
  EXPECT_EQ(d["target_window_rect"], rect(outer.left, outer.top, outer.width(), outer.height()));
  EXPECT_EQ(d["window_rect"], d["target_window_rect"]);
  // On this path the region is reported in screen coordinates, whereas the window path reports it
  // relative to the window.
  EXPECT_EQ(d["region"], region(left, top, outer.right - left, outer.bottom - top));
  EXPECT_EQ(d["width"], outer.right - left);
  EXPECT_EQ(pixel(d["image_ref"], 0, 0).first, 0x20c040u);
}

TEST_F(ReadScreenTest, TheDesktopPathRefusesRegionsOutsideTheWindow) {
  // Three kinds of bad region: one starting left of the window, one with no width, and one
  // starting beyond the right edge. Clipping applies only to a region that starts inside and has a
  // size.
  for (json r : {json{{"x", -1}, {"y", 0}, {"w", 10}, {"h", 10}}, json{{"x", 10}, {"y", 10}, {"w", 0}, {"h", 50}},
                 json{{"x", 10000}, {"y", 0}, {"w", 10}, {"h", 10}}}) {
    ToolResult result = read({{"mode", "desktop"}, {"region", r}});
    EXPECT_EQ(result.error_code, "REGION_OOB") << r;
    EXPECT_EQ(result.data, json::object());
  }
  // The window path leaves the bounds to the capture, which cannot make an empty image.
  EXPECT_EQ(read({{"region", {{"x", 10}, {"y", 10}, {"w", 0}, {"h", 50}}}}).error_code, "CreateDIBSection failed");
  // Unlike the desktop path, the window path does not clip an oversized region to the window but
  // refuses it.
  EXPECT_EQ(read({{"region", {{"x", 10}, {"y", 10}, {"w", 5000}, {"h", 50}}}}).error_code, "REGION_OOB");
}

TEST_F(ReadScreenTest, TheCaptureModeIsPartOfTheReuseKey) {
  // Framed at the screen origin, window-relative and desktop-relative numbers coincide.
  XTestWindow corner({.klass = "ReadScreenCorner", .x = 0, .y = 0, .width = 200, .height = 150, .color = 0x102030});
  ASSERT_TRUE(corner.ready());
  // The test rests on this: only with the frame at the origin do both modes name the same
  // rectangle with the same numbers.
  ASSERT_EQ(platform::default_windows()->window_rect(corner.window())->left, 0);
  // Only the handle changes; the process id and program name still describe the first window.
  context.window->hwnd = corner.window();
  const json args_region = {{"x", 10}, {"y", 10}, {"w", 20}, {"h", 20}};
  ToolResult window = read({{"mode", "window"}, {"region", args_region}});
  ToolResult desktop = read({{"mode", "desktop"}, {"region", args_region}});
  ASSERT_TRUE(window.success && desktop.success);
  EXPECT_EQ(window.data["region"], desktop.data["region"]);
  // The clock has not moved and the regions are equal, so the miss can only come from the mode.
  // The last read repeats the desktop call and does hit, which shows that the desktop capture was
  // stored as well.
  EXPECT_EQ(desktop.data["dedup_hit"], false);
  EXPECT_NE(desktop.data["image_ref"], window.data["image_ref"]);
  EXPECT_EQ(read({{"mode", "desktop"}, {"region", args_region}}).data["dedup_hit"], true);
}

TEST_F(ReadScreenTest, ModesAndRegionValuesFollowTheArgumentRules) {
  // An unknown string is reported back as given but captures through the window path, and a value
  // that is not a string counts as "window". The null capture_region_screen below is the sign that
  // the desktop path was not taken.
  struct Case {
    json mode;
    const char* reported_mode;
    const char* capture_mode;
  } cases[] = {
      {"screen", "screen", "screen"},
      {"Desktop", "Desktop", "Desktop"},  // exact comparison: the window path
      {5, "window", "window"},
      {nullptr, "window", "window"},
  };
  for (const auto& c : cases) {
    ToolResult result = read({{"mode", c.mode}});
    ASSERT_TRUE(result.success) << c.mode;
    EXPECT_EQ(result.data["mode"], c.reported_mode);
    EXPECT_EQ(result.data["capture_mode"], c.capture_mode);
    EXPECT_TRUE(result.data["capture_region_screen"].is_null());
  }
  // A fraction and a numeric string are both replaced by 0 rather than rounded or parsed, and the
  // valid width and height beside them are kept.
  ToolResult odd = read({{"region", {{"x", 10.5}, {"y", "20"}, {"w", 100}, {"h", 100}}}});
  ASSERT_TRUE(odd.success);
  EXPECT_EQ(odd.data["region"], region(0, 0, 100, 100));
  // Values are cut to their low 32 bits: 2^32 + 7 is 7.
  ToolResult cut = read({{"region", {{"x", 4294967303LL}, {"y", 0}, {"w", 10}, {"h", 10}}}});
  ASSERT_TRUE(cut.success);
  EXPECT_EQ(cut.data["region"], region(7, 0, 10, 10));
}

TEST_F(ReadScreenTest, FailsWithoutAWindowOrAHandle) {
  // Two different gaps: with no window in the context the tool refuses before capturing, while a
  // window without a handle gets as far as measuring and fails there with the text of that step.
  ToolContext none;
  for (const char* mode : {"window", "desktop", "fullscreen"}) {
    ToolResult result = tool.execute(none, {{"mode", mode}});
    EXPECT_EQ(result.error_code, "MISSING_WINDOW_CONTEXT") << mode;
    EXPECT_EQ(result.data, json::object());
  }
  context.window->hwnd = std::nullopt;
  EXPECT_EQ(read(json::object()).error_code, "CAPTURE_FAILED: GetWindowRect");
  EXPECT_EQ(read({{"mode", "desktop"}}).error_code, "CAPTURE_FAILED: GetWindowRect");
}

// A tracking run reads a different region nearly every tick: the cache must hold only the captures
// still reusable, however many regions were read.
TEST(ReadScreenCacheTest, KeepsOnlyReusableEntriesAcrossManyRegions) {
  std::uint64_t now = 1734350400000;
  ReadScreenCache cache([&now] { return now; });
  auto read_regions = [&](int count) {
    // Time advances 1 ms after each store, so a name carries its own time stamp and no two names
    // are equal.
    for (int i = 0; i < count; ++i, ++now) cache.store("region-" + std::to_string(now), {"p.png", 0, {}, 1, 1});
  };
  read_regions(1'000);
  const std::size_t after_1k = cache.size();
  read_regions(19'000);
  // With stores 1 ms apart, the last one leaves the entries aged 0 to kReadScreenReuseMs - 1,
  // which is exactly kReadScreenReuseMs of them. After 19,000 more the number must be the same.
  EXPECT_EQ(after_1k, kReadScreenReuseMs);
  EXPECT_EQ(cache.size(), after_1k);

  // The newest captures are still reused; one just past the reuse window is gone.
  EXPECT_TRUE(cache.lookup("region-" + std::to_string(now - 1)).has_value());
  EXPECT_TRUE(cache.lookup("region-" + std::to_string(now - (kReadScreenReuseMs - 1))).has_value());
  // The loop leaves now 1 ms past the last store, so this entry was still young enough at that
  // store. The lookup itself must therefore check the age and not rely on old entries having been
  // dropped.
  EXPECT_FALSE(cache.lookup("region-" + std::to_string(now - kReadScreenReuseMs)).has_value());
  EXPECT_FALSE(cache.lookup("region-" + std::to_string(now - kReadScreenReuseMs - 1)).has_value());

  // Entries stamped after a clock that went back are dropped at the next store.
  now -= 10'000;
  cache.store("after-the-jump", {"p.png", 0, {}, 1, 1});
  // The clock went back 10 seconds, so the remaining stamps lie in the future, and the entry just
  // stored is the one that survives.
  EXPECT_EQ(cache.size(), 1u);
}

TEST(ReadScreenDefinitionTest, DescribesItsArguments) {
  ReadScreenTool tool(std::make_shared<ReadScreenCache>());
  auto definition = tool.definition();
  EXPECT_EQ(definition.name, "read_screen");
  EXPECT_EQ(definition.description, "截取目标窗口内容（默认整窗，可选区域裁剪）");
  // Compared as parsed JSON, so the order of keys and the spacing do not matter, but the
  // description texts and the order of the enum values do.
  EXPECT_EQ(definition.parameters, json::parse(R"({
    "type": "object",
    "properties": {
      "region": {"type": "object", "description": "裁剪区域（window-relative）", "properties": {
        "x": {"type": "number", "description": "X坐标"}, "y": {"type": "number", "description": "Y坐标"},
        "w": {"type": "number", "description": "宽度"}, "h": {"type": "number", "description": "高度"}}},
      "mode": {"type": "string", "enum": ["window", "fullscreen", "desktop"], "default": "window",
               "description": "截图模式"}}})"));
}

}  // namespace
}  // namespace velto::tools
