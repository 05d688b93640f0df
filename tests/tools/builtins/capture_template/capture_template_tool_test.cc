// The capture_template tool on generated pictures: rectangle rules, naming, the folders an image may
// come from, the refusal of a flat picture, and what is written.
#include "tools/builtins/capture_template/capture_template_tool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "matcher/test_images.h"
#include "support/logged_events.h"
#include "support/small_file_system.h"
#include "support/temp_dir.h"

namespace velto::tools::capture_template {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velto::testing::textured_image;
using velto::testing::write_png;

// Each character outside letters, digits, hyphen and underscore becomes one underscore, counted
// per character and not per byte, and underscores are then trimmed from both ends. "My Button!"
// turns into "My_Button_" and ends as "My_Button". Runs inside the label are kept, so two spaces
// leave two underscores, and a label with nothing usable ends up empty.
TEST(CaptureTemplateNameTest, SanitisesTheLabel) {
  struct Case {
    std::string name;
    std::string sanitised;
  } cases[] = {
      {"My Button!", "My_Button"},
      {"", ""},
      {"!!!", ""},
      {"___", ""},
      {"ok-name_2", "ok-name_2"},
      {"_a_", "a"},
      {"a\xC3\xA9" "b", "a_b"},          // two bytes, one character
      {"a\xF0\x9F\x98\x80" "b", "a_b"},  // four bytes, one character
      {"a b  c", "a_b__c"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_name(c.name), c.sanitised) << c.name;
  // The name joins the label, the clock value and the sequence number with underscores. An empty
  // label takes its separator with it, so the next line expects "tpl_0_1.png" and not
  // "tpl__0_1.png".
  EXPECT_EQ(template_file_name("My_Button", 1700000000123, 7), "tpl_My_Button_1700000000123_7.png");
  EXPECT_EQ(template_file_name("", 0, 1), "tpl_0_1.png");
}

// Shares one textured 120 x 90 picture, stored in the captures folder, and a tool with a fixed
// clock, so that only the sequence number in a file name varies between runs.
class CaptureTemplateToolTest : public ::testing::Test {
 protected:
  // The members with initialisers below are built before this body runs, so the paths are ready
  // here. The templates folder is deliberately not created: the tool has to get it through its
  // folder service.
  CaptureTemplateToolTest() {
    fs::create_directories(captures);
    picture = textured_image(120, 90, CV_8UC3, 3);
    snapshot = write_png(captures / "snapshot.png", picture);
  }

  tools::ToolResult run(json args) { return tool.execute(tools::ToolContext{}, std::move(args)); }

  // Keys in extra replace those set here, because update overwrites. A test can therefore swap
  // image_ref for another path, or for an empty one, while calls without extra use the snapshot.
  json args(json rect, json extra = json::object()) {
    json a = {{"rect", std::move(rect)}, {"image_ref", snapshot}};
    a.update(extra);
    return a;
  }

  // Counts every entry in the templates folder, so a leftover temporary file would show up as well
  // as a template. The existence check comes first because directory_iterator throws on a missing
  // folder.
  std::size_t stored() const {
    if (!fs::exists(templates)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(templates), fs::directory_iterator()));
  }

  // Declaration order matters from here on: both paths are built from dir, and tool is built from
  // both paths. Destruction runs in reverse, so the tool is gone before the temporary folder.
  velto::testing::TempDir dir;
  const fs::path templates = dir / "templates";
  const fs::path captures = dir / "captures";
  cv::Mat picture;
  std::string snapshot;
  CaptureTemplateTool tool{locate_target::ImageFolders(templates, {captures}),
                           CaptureTemplateServices{[this]() -> std::expected<fs::path, std::string> {
                                                     // Runs when the tool asks for the folder, not when
                                                     // the fixture is built. It captures this, so the
                                                     // fixture must outlive the tool, which holds because
                                                     // the tool is a member.
                                                     fs::create_directories(templates);
                                                     return templates;
                                                   },
                                                   [] { return std::uint64_t{1700000000123}; }}};
};

TEST_F(CaptureTemplateToolTest, DescribesItself) {
  EXPECT_EQ(tool.name(), "capture_template");
  const tools::ToolDefinition definition = tool.definition();
  EXPECT_EQ(definition.description, "Capture ROI region and persist as template PNG.");
  // The comparison is on the exact text. The JSON library sorts object keys, so the order in which
  // the schema is assembled does not matter, but the order inside a "required" list does. Only
  // rect is required at the top level.
  EXPECT_EQ(definition.parameters.dump(),
            R"({"properties":{"image_ref":{"type":"string"},"name":{"type":"string"},"rect":{"properties":{)"
            R"("h":{"type":"number"},"w":{"type":"number"},"x":{"type":"number"},"y":{"type":"number"}},)"
            R"("required":["x","y","w","h"],"type":"object"}},"required":["rect"],"type":"object"})");
}

TEST_F(CaptureTemplateToolTest, CutsTheRectangleAndStoresItUnderANewName) {
  // Reading the sequence also uses up a number. The counter outlives a single tool and other tests
  // advance it, so names are expected relative to this value: the first capture gets before + 1,
  // the second before + 2.
  const std::uint64_t before = next_template_sequence();
  const tools::ToolResult result = run(args({{"x", 10.5}, {"y", 0}, {"w", 30}, {"h", 20}}, {{"name", "My Button!"}}));
  ASSERT_TRUE(result.success) << result.error_code.value_or("");
  const std::string file = "tpl_My_Button_1700000000123_" + std::to_string(before + 1) + ".png";
  EXPECT_EQ(result.data["template_ref"], "templates/" + file);
  EXPECT_EQ(result.data["template_w"], 30);
  EXPECT_EQ(result.data["template_h"], 20);
  EXPECT_EQ(result.data["template_path"], (templates / file).string());
  // Collecting the keys pins the exact set of fields, so an extra field fails the test too. Items
  // come out in sorted key order, hence the alphabetical list.
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.data.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"template_h", "template_path", "template_ref", "template_w"}));

  // IMREAD_UNCHANGED keeps the channels and depth as stored, so a template written with a
  // different layout is not quietly converted before the comparison.
  const cv::Mat stored_pixels = cv::imread((templates / file).string(), cv::IMREAD_UNCHANGED);
  const cv::Mat expected = picture(cv::Rect(11, 0, 30, 20));  // 10.5 rounds away from zero
  // The sizes must agree before norm can compare the two. A NORM_INF of 0 then means that no
  // channel of any pixel differs.
  ASSERT_EQ(stored_pixels.size(), expected.size());
  EXPECT_EQ(cv::norm(stored_pixels, expected, cv::NORM_INF), 0.0);

  // The label "!!" sanitises to nothing, so the name goes straight from "tpl_" to the clock value.
  // The rectangle covers the whole picture: 0 + 120 and 0 + 90 equal its width and height.
  const tools::ToolResult unnamed = run(args({{"x", -0.4}, {"y", 0}, {"w", 120}, {"h", 90}}, {{"name", "!!"}}));
  ASSERT_TRUE(unnamed.success) << "-0.4 rounds to 0; a rectangle ending at the edges fits";
  EXPECT_EQ(unnamed.data["template_ref"], "templates/tpl_1700000000123_" + std::to_string(before + 2) + ".png");
}

TEST_F(CaptureTemplateToolTest, RefusalsWriteNothing) {
  fs::create_directories(dir / "elsewhere");
  // The same readable picture as the snapshot, so its location is the only reason left to refuse
  // it.
  const std::string outside = write_png(dir / "elsewhere" / "shot.png", picture);
  // Lies in an allowed folder and is larger than the rectangle cut from it, so only its single
  // colour can cause the refusal.
  write_png(captures / "flat.png", cv::Mat(40, 40, CV_8UC3, cv::Scalar(200, 120, 10)));
  // The edge cases miss by one pixel: 1 + 120 is 121 against a width of 120, and a height of 91
  // stands against 90. The width 4294967296 is 2 to the power 32, which would become 0 if cut to
  // 32 bits.
  struct Case {
    const char* covers;
    json args;
    std::string code;
  } cases[] = {
      {"no rect", {{"image_ref", snapshot}}, "CAPTURE_INVALID_RECT"},
      {"rect not an object", args(json::array({1, 2, 3, 4})), "CAPTURE_INVALID_RECT"},
      {"a key missing", args({{"x", 0}, {"y", 0}, {"w", 5}}), "CAPTURE_INVALID_RECT"},
      {"a text value", args({{"x", "0"}, {"y", 0}, {"w", 5}, {"h", 5}}), "CAPTURE_INVALID_RECT"},
      {"-0.6 rounds to -1", args({{"x", -0.6}, {"y", 0}, {"w", 5}, {"h", 5}}), "CAPTURE_INVALID_RECT"},
      {"zero width", args({{"x", 0}, {"y", 0}, {"w", 0}, {"h", 5}}), "CAPTURE_INVALID_RECT"},
      {"beyond 32 bits", args({{"x", 0}, {"y", 0}, {"w", 4294967296LL}, {"h", 5}}), "CAPTURE_INVALID_RECT"},
      {"one pixel past the right edge", args({{"x", 1}, {"y", 0}, {"w", 120}, {"h", 5}}), "CAPTURE_INVALID_RECT"},
      {"one pixel past the bottom", args({{"x", 0}, {"y", 0}, {"w", 5}, {"h", 91}}), "CAPTURE_INVALID_RECT"},
      {"a missing file", args({{"x", 0}, {"y", 0}, {"w", 5}, {"h", 5}}, {{"image_ref", (captures / "no.png").string()}}),
       "CAPTURE_IMAGE_NOT_FOUND"},
      {"an empty path", args({{"x", 0}, {"y", 0}, {"w", 5}, {"h", 5}}, {{"image_ref", ""}}), "CAPTURE_IMAGE_NOT_FOUND"},
      {"a picture outside our folders", args({{"x", 0}, {"y", 0}, {"w", 5}, {"h", 5}}, {{"image_ref", outside}}),
       "CAPTURE_IMAGE_NOT_FOUND"},
      {"a flat picture", args({{"x", 2}, {"y", 2}, {"w", 20}, {"h", 20}}, {{"image_ref", (captures / "flat.png").string()}}),
       "CAPTURE_TEMPLATE_FLAT"},
      {"a single pixel", args({{"x", 2}, {"y", 2}, {"w", 1}, {"h", 1}}), "CAPTURE_TEMPLATE_FLAT"},
  };
  for (const auto& c : cases) {
    const tools::ToolResult result = run(c.args);
    EXPECT_FALSE(result.success) << c.covers;
    // The code is optional, and an empty optional never equals a string, so a refusal without a
    // code fails here as well.
    EXPECT_EQ(result.error_code, c.code) << c.covers;
    EXPECT_EQ(result.data, json::object()) << c.covers;
  }
  // Checked once after all the cases: a file left by any of them would make the count non-zero.
  EXPECT_EQ(stored(), 0u);
}

TEST_F(CaptureTemplateToolTest, OnlyCallsThatReachTheNamingStepUseUpASequenceNumber) {
  // If this takes 7, the zero-width call takes nothing, the call with the missing image takes 8,
  // and the last call stores its template as 9, which is before + 2. Gaps in the numbering are
  // therefore normal.
  const std::uint64_t before = next_template_sequence();
  run(args({{"x", 0}, {"y", 0}, {"w", 0}, {"h", 5}}));                                          // refused first
  run(args({{"x", 0}, {"y", 0}, {"w", 5}, {"h", 5}}, {{"image_ref", (captures / "no").string()}}));  // named, then failed
  const tools::ToolResult next = run(args({{"x", 0}, {"y", 0}, {"w", 8}, {"h", 8}}));
  ASSERT_TRUE(next.success);
  EXPECT_EQ(next.data["template_ref"], "templates/tpl_1700000000123_" + std::to_string(before + 2) + ".png");
}

TEST_F(CaptureTemplateToolTest, AnUnavailableTemplateFolderIsAWriteFailure) {
  // The picture and the rectangle used below are valid, so the folder service's error is what
  // makes the call fail.
  CaptureTemplateTool broken{locate_target::ImageFolders(templates, {captures}),
                             CaptureTemplateServices{[]() -> std::expected<fs::path, std::string> {
                                                       // This reason does not reach the caller: the
                                                       // expected code is the bare CAPTURE_WRITE_FAILED,
                                                       // with nothing appended.
                                                       return std::unexpected("TEMPLATE_ROOT_UNSET");
                                                     },
                                                     {}}};
  const tools::ToolResult result =
      broken.execute(tools::ToolContext{}, args({{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}));
  EXPECT_EQ(result.error_code, "CAPTURE_WRITE_FAILED");
}

TEST_F(CaptureTemplateToolTest, APictureThatDoesNotDecodeFailsWithItsCauseInTheLog) {
  const fs::path corrupt = captures / "corrupt.png";
  // A correct PNG signature followed by bytes that form no PNG chunk, so the file exists and looks
  // like a PNG but cannot be decoded. The temporary stream closes at the end of this statement,
  // which puts the bytes on disk before the tool reads them.
  std::ofstream(corrupt, std::ios::binary) << "\x89PNG\r\n\x1a\n" << std::string(64, 'x');
  tools::ToolResult result;
  const auto events = velto::testing::logged_events(
      [&] { result = run(args({{"x", 0}, {"y", 0}, {"w", 5}, {"h", 5}}, {{"image_ref", corrupt.string()}})); });
  // The caller gets the same code as for a missing file. Only the log event checked below tells
  // the two apart.
  EXPECT_EQ(result.error_code, "CAPTURE_IMAGE_NOT_FOUND");
  // Must stop the test on failure, since the next line indexes the first event.
  ASSERT_EQ(events.size(), 1u);
  const auto& fields = events[0]["fields"];
  EXPECT_EQ(fields["category"], "capture_template");
  EXPECT_EQ(fields["debug"], "CAPTURE_IMAGE_NOT_FOUND");
  EXPECT_NE(fields["message"].get<std::string>().find("does not decode as an image"), std::string::npos)
      << fields["message"];
  EXPECT_EQ(stored(), 0u);
}

// A full templates folder: the answer says so in the system's words, and no half-written PNG stays
// under the template's name (a later search would load it, or fail on it).
TEST(CaptureTemplateFullDiskTest, AFullTemplatesFolderLeavesNoFileAndNamesTheCause) {
  velto::testing::TempDir dir;
  const fs::path templates = dir / "templates";
  // Declared after dir, so it is torn down before the temporary folder that contains it.
  velto::testing::SmallFileSystem disk(templates);
  if (auto reason = disk.skip_reason()) GTEST_SKIP() << *reason;
  // The captures folder lies outside the small file system, so the snapshot can still be written
  // and read while the templates folder has no room.
  const fs::path captures = dir / "captures";
  fs::create_directories(captures);
  // Large enough that its PNG needs more than the pages left free.
  const std::string snapshot = write_png(captures / "snapshot.png", textured_image(400, 300, CV_8UC3, 5));
  ASSERT_TRUE(disk.fill());
  CaptureTemplateTool tool{locate_target::ImageFolders(templates, {captures}),
                           CaptureTemplateServices{[&]() -> std::expected<fs::path, std::string> { return templates; },
                                                   [] { return std::uint64_t{1700000000123}; }}};
  const tools::ToolResult result =
      tool.execute(tools::ToolContext{}, json{{"rect", {{"x", 0}, {"y", 0}, {"w", 400}, {"h", 300}}}, {"image_ref", snapshot}});
  EXPECT_FALSE(result.success);
  const std::string code = result.error_code.value_or("");
  // The prefix stops before the sequence number, which depends on how many captures ran earlier in
  // the process.
  EXPECT_TRUE(code.starts_with("CAPTURE_WRITE_FAILED: cannot write " + templates.string() + "/tpl_1700000000123_"))
      << code;
  EXPECT_TRUE(code.ends_with(".png: No space left on device")) << code;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(templates)) left.push_back(entry.path().filename().string());
  // The filler that used up the space is the one entry allowed to remain. Comparing the whole
  // listing also catches a temporary file under an unexpected name.
  EXPECT_EQ(left, std::vector<std::string>{".filler"}) << "no template, whole or partial, and no temporary file";

  // The same tool is used again once there is room, which shows that a failed write leaves no
  // state behind that blocks later captures.
  disk.empty();
  const tools::ToolResult after =
      tool.execute(tools::ToolContext{}, json{{"rect", {{"x", 0}, {"y", 0}, {"w", 40}, {"h", 30}}}, {"image_ref", snapshot}});
  ASSERT_TRUE(after.success) << after.error_code.value_or("") << ": with room again the capture is stored";
  // imread returns an empty matrix for a file it cannot read or decode, so this checks that the
  // stored PNG is complete enough to load.
  EXPECT_FALSE(cv::imread(after.data["template_path"].get<std::string>()).empty());
}

}  // namespace
}  // namespace velto::tools::capture_template
