// The locate_target tool on generated pictures: argument rules and errors, the locating flow with
// its threshold, candidates, colour gate, rectangle and offset, the result and diagnostics objects
// with their key order and float widening, and the two trace records it writes to the log itself.
#include "tools/builtins/locate_target/locate_target_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "logger/log_setup.h"
#include "matcher/test_images.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "tools/builtins/locate_target/locate_args.h"

namespace velto::tools::locate_target {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;
using velto::testing::textured_image;
using velto::testing::write_png;

// Stands in for the configured threshold. 0.75 is exact in binary, so tests can compare it with a
// double without any widening error.
float configured_075() { return 0.75f; }

// ---- arguments ----

TEST(LocateArgsTest, RefusalsComeInTheOrderTheArgumentsAreRead) {
  // Rows with two faults pin the order of the checks: a threshold of 2 together with a hue delta
  // of 200 must report the threshold. Empty strings count as given references here, so those rows
  // get past the first two checks and reach the numeric ones.
  struct Case {
    const char* covers;
    json args;
    std::string code;
  } cases[] = {
      {"null is no object", nullptr, "MISSING_IMAGE_REF"},
      {"an array is no object", json::array({1}), "MISSING_IMAGE_REF"},
      {"a string is no object", "img.png", "MISSING_IMAGE_REF"},
      {"both missing", json::object(), "MISSING_IMAGE_REF"},
      {"numeric template id", {{"image_ref", "a.png"}, {"template_id", 3}}, "MISSING_TEMPLATE_ID"},
      {"threshold below 0", {{"image_ref", ""}, {"template_id", ""}, {"threshold", -0.01}}, "INVALID_THRESHOLD"},
      {"threshold above 1", {{"image_ref", ""}, {"template_id", ""}, {"threshold", 1.5}}, "INVALID_THRESHOLD"},
      {"threshold before colour gate",
       {{"image_ref", ""}, {"template_id", ""}, {"threshold", 2}, {"color_gate", {{"max_hue_delta", 200}}}},
       "INVALID_THRESHOLD"},
      {"gate numbers are checked with the gate off",
       {{"image_ref", ""}, {"template_id", ""}, {"color_gate", {{"enabled", false}, {"max_hue_delta", 200}}}},
       "INVALID_COLOR_GATE"},
      {"a number beyond float range is not finite",
       {{"image_ref", ""}, {"template_id", ""}, {"color_gate", {{"min_value", 1e300}}}},
       "INVALID_COLOR_GATE"},
      {"negative coverage", {{"image_ref", ""}, {"template_id", ""}, {"color_gate", {{"min_coverage", -0.5}}}},
       "INVALID_COLOR_GATE"},
  };
  for (const auto& c : cases) {
    // 1e300 is a valid JSON double but has no finite float value, so the reader must refuse it
    // rather than carry an infinity into the gate.
    auto read = read_locate_args(c.args, configured_075);
    ASSERT_FALSE(read.has_value()) << c.covers;
    EXPECT_EQ(read.error(), c.code) << c.covers;
  }
}

TEST(LocateArgsTest, ReadsValuesWithTheirFallbacks) {
  const json base = {{"image_ref", "i.png"}, {"template_id", "t"}};
  // Merges the extra keys over a valid base and reads the result. A failed read is reported but
  // still yields default arguments, so the remaining expectations can run.
  auto with = [&](json extra) {
    json args = base;
    // An empty brace argument becomes JSON null, not an object, and update throws on null; the
    // guard leaves the base unchanged in that case.
    if (extra.is_object()) args.update(extra);
    auto read = read_locate_args(args, configured_075);
    EXPECT_TRUE(read.has_value()) << extra;
    return read.value_or(LocateArgs{});
  };

  EXPECT_EQ(with({}).mode, "template");
  // A mode of the wrong type falls back to template, while any string is kept as written, even in
  // another case. Choosing what the string means is left to the tool.
  EXPECT_EQ(with({{"mode", 3}}).mode, "template");
  EXPECT_EQ(with({{"mode", "ANCHOR"}}).mode, "ANCHOR");
  // Both ends of the range are accepted, and integers count as numbers. The string "0.9" does not:
  // it is treated as absent and the configured 0.75 is used instead of an error.
  EXPECT_EQ(with({{"threshold", 1}}).threshold, 1.0f);
  EXPECT_EQ(with({{"threshold", 0}}).threshold, 0.0f);
  EXPECT_EQ(with({{"threshold", "0.9"}}).threshold, 0.75f);

  int asked = 0;
  // The callback returns 1.2, which is outside 0..1, so the reader uses its built-in 0.75. The
  // counter checks further down that the callback was asked just once for that read.
  auto configured = read_locate_args(base, [&] { ++asked; return 1.2f; });
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->threshold, 0.75f) << "a configured value outside 0..1 falls back";
  EXPECT_EQ(read_locate_args(base, [] { return 0.5f; })->threshold, 0.5f);
  EXPECT_EQ(asked, 1);

  // Zero is kept as zero, whereas a negative number or a string falls back to 1. Code that uses
  // max_results therefore has to cope with 0.
  for (auto [given, kept] : {std::pair{json(0), 0u}, {json(5), 5u}, {json("x"), 1u}, {json(-1), 1u}}) {
    EXPECT_EQ(with({{"max_results", given}}).max_results, kept) << given;
  }

  LocateArgs offset = with({{"offset", {{"dx", 10}, {"dy", -5}}}});
  EXPECT_TRUE(offset.offset_given);
  EXPECT_EQ(offset.dx, 10);
  EXPECT_EQ(offset.dy, -5);
  // Only JSON integers count as offsets: 10.5 becomes 0, and so does 5.0, although its value is
  // whole. The offset still counts as given, because the object itself was present.
  LocateArgs fractional = with({{"offset", {{"dx", 10.5}, {"dy", 5.0}}}});
  EXPECT_TRUE(fractional.offset_given);
  EXPECT_EQ(fractional.dx, 0);
  EXPECT_EQ(fractional.dy, 0);
  EXPECT_FALSE(with({{"offset", json::array()}}).offset_given);
  // 4294967297 is 2^32 + 1, so keeping the low 32 bits leaves 1; the value is wrapped, not clamped
  // or refused.
  EXPECT_EQ(with({{"offset", {{"dx", 4294967297LL}}}}).dx, 1) << "the low 32 bits";

  // With only the switch given, the other gate numbers take their defaults. A switch that is not a
  // boolean, such as "yes", leaves the gate off.
  const ColorGateArgs on = with({{"color_gate", {{"enabled", true}}}}).color_gate;
  EXPECT_TRUE(on.enabled);
  EXPECT_EQ(on.max_hue_delta, 20.0f);
  EXPECT_EQ(on.min_saturation, 0.2f);
  EXPECT_EQ(on.min_value, 0.2f);
  EXPECT_EQ(on.min_coverage, 0.1f);
  EXPECT_FALSE(with({{"color_gate", {{"enabled", "yes"}}}}).color_gate.enabled);
  // The limits are inclusive: a hue delta of 180, the largest distance between two hues on a
  // circle, and a coverage of 0 both pass.
  const ColorGateArgs edges = with({{"color_gate", {{"max_hue_delta", 180}, {"min_coverage", 0}}}}).color_gate;
  EXPECT_EQ(edges.max_hue_delta, 180.0f);
  EXPECT_EQ(edges.min_coverage, 0.0f);
}

// ---- the tool on pictures ----

// A template folder and a capture folder with a screen picture in each test.
class LocateTargetToolTest : public ::testing::Test {
 protected:
  // The members below are already initialised when this body runs, so the tool is built before its
  // folders exist. That works because ImageFolders also admits from folders created later.
  LocateTargetToolTest() {
    fs::create_directories(templates);
    fs::create_directories(captures);
    screen = textured_image(320, 240, CV_8UC3, 11);
    screen_ref = write_png(captures / "screen.png", screen);
    // The template is cut from the screen at (120, 80) with size 48 by 40, so its exact match has
    // the centre 120 + 24 = 144 and 80 + 20 = 100. clone gives the cut its own pixels.
    write_png(templates / "button.png", screen(cv::Rect(120, 80, 48, 40)).clone());
  }

  // Keeps the whole result in last and returns a copy of its data, so a test can read the data and
  // then check success and error_code. Each call replaces last.
  json run(json args) {
    last = tool.execute(context, std::move(args));
    return last.data;
  }

  json args(std::string template_id = "button") {
    return {{"mode", "template"}, {"image_ref", screen_ref}, {"template_id", std::move(template_id)}};
  }

  // Declared first because the folder paths and the tool are initialised from it in declaration
  // order. It is also destroyed after them.
  velto::testing::TempDir dir;
  const fs::path templates = dir / "templates";
  const fs::path captures = dir / "captures";
  cv::Mat screen;
  std::string screen_ref;
  LocateTargetTool tool{ImageFolders(templates, {captures}), configured_075};
  // The session, step and run values here reappear in the trace records, where the last test
  // compares them.
  tools::ToolContext context{std::nullopt, "session-1", "step-1", 7};
  tools::ToolResult last;
};

TEST_F(LocateTargetToolTest, DescribesItself) {
  const tools::ToolDefinition definition = tool.definition();
  EXPECT_EQ(tool.name(), "locate_target");
  EXPECT_EQ(definition.name, "locate_target");
  EXPECT_EQ(definition.description, "Locate target region and return window-relative coordinates");
  // The dump is compared as text, so this fixes number forms such as 1.0 against 1 as well as
  // content. Keys appear in sorted order because nlohmann::json keeps object members in a sorted
  // map.
  EXPECT_EQ(definition.parameters.dump(),
            R"x({"properties":{"color_gate":{"description":"Color consistency gate (optional)","properties":{)x"
            R"x("enabled":{"type":"boolean"},"max_hue_delta":{"type":"number"},"min_coverage":{"type":"number"},)x"
            R"x("min_saturation":{"type":"number"},"min_value":{"type":"number"}},"type":"object"},)x"
            R"x("image_ref":{"description":"Image file path","type":"string"},)x"
            R"x("max_results":{"default":1,"description":"Max results","minimum":1,"type":"number"},)x"
            R"x("mode":{"default":"template","description":"Locate mode","enum":["template","anchor"],"type":"string"},)x"
            R"x("offset":{"description":"Coordinate offset applied to results","properties":{"dx":{"type":"number"},)x"
            R"x("dy":{"type":"number"}},"type":"object"},)x"
            R"x("template_id":{"description":"Template id or file path","type":"string"},)x"
            R"x("threshold":{"default":0.75,"description":"Confidence threshold","maximum":1.0,"minimum":0.0,"type":"number"}},)x"
            R"x("required":["mode","image_ref","template_id"],"type":"object"})x");
}

TEST_F(LocateTargetToolTest, ArgumentErrorsCarryAnEmptyObject) {
  run(json::object());
  EXPECT_FALSE(last.success);
  EXPECT_EQ(last.error_code, "MISSING_IMAGE_REF");
  // The data is an empty object, not null, and carries neither debug nor diagnostics, unlike
  // failures that occur after the arguments were read.
  EXPECT_EQ(last.data, json::object());
}

TEST_F(LocateTargetToolTest, FindsTheTemplateAndAnswersItsBoxAndCentre) {
  const json data = run(args());
  ASSERT_TRUE(last.success) << last.error_code.value_or("") << data;
  EXPECT_FALSE(last.error_code);
  // Comparing the dump instead of the object also proves that the numbers are integers: 48.0 would
  // equal 48 as JSON but print differently.
  EXPECT_EQ(data["rect"].dump(), R"({"h":40,"w":48,"x":120,"y":80})");
  EXPECT_EQ(data["x"], 144);
  EXPECT_EQ(data["y"], 100);
  // The template is an exact cut, so the score is near 1, but floating-point rounding in the
  // correlation rules out an exact comparison.
  EXPECT_NEAR(data["confidence"].get<double>(), 1.0, 1e-5);
  EXPECT_EQ(data["method"], "template");
  EXPECT_EQ(data["image_ref"], screen_ref);
  // The two scores agree here because the chosen candidate is the matcher's best one.
  EXPECT_EQ(data["debug"]["best_score"], data["confidence"]);
  EXPECT_EQ(data["debug"]["best_scale"], 1.0);
  std::vector<std::string> keys;
  for (const auto& [key, value] : data.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"confidence", "debug", "diagnostics", "image_ref", "method", "rect", "x",
                                            "y"}));

  const json& d = data["diagnostics"];
  EXPECT_EQ(d["method"], "opencv.native");
  EXPECT_EQ(d["coord_space"], "screen");
  EXPECT_EQ(d["threshold"], 0.75);
  EXPECT_EQ(d["offset_applied"], nullptr);
  EXPECT_EQ(d["image"], (json{{"h", 240}, {"ref", screen_ref}, {"w", 320}}));
  EXPECT_EQ(d["template"], (json{{"h", 40}, {"id", "button"}, {"w", 48}}));
  // The scales are floats widened to double, so 0.8f prints as 0.800000011920929 while 1.0 stays
  // exact. Rounding them for output would break this text.
  EXPECT_EQ(d["scales_tried"].dump(), "[0.800000011920929,0.8999999761581421,1.0,1.100000023841858,1.2000000476837158]");
  EXPECT_EQ(d["best"]["x"], 120);
  EXPECT_EQ(d["selected"]["source"], "best");
  // With no color_gate argument the report is left out entirely, not written as null.
  EXPECT_FALSE(d.contains("color_gate"));
  ASSERT_FALSE(d["topk"].empty());
  EXPECT_EQ(d["topk"][0]["x"], 120) << "topk keeps the entry that repeats the best box";
}

TEST_F(LocateTargetToolTest, OffsetShiftsTheRectangleAndPointButNotTheDiagnostics) {
  json a = args();
  a["offset"] = {{"dx", 10}, {"dy", -5}};
  a["mode"] = "anchor";
  a["threshold"] = 0.8;
  const json data = run(a);
  ASSERT_TRUE(last.success) << data;
  // The offset is added once: 120 + 10 = 130 and 80 - 5 = 75 for the corner, 144 + 10 = 154 and
  // 100 - 5 = 95 for the centre. The selected candidate below keeps the matcher's own 120.
  EXPECT_EQ(data["rect"].dump(), R"({"h":40,"w":48,"x":130,"y":75})");
  EXPECT_EQ(data["x"], 154);
  EXPECT_EQ(data["y"], 95);
  EXPECT_EQ(data["method"], "anchor");
  EXPECT_EQ(data["diagnostics"]["offset_applied"], (json{{"x", 10}, {"y", -5}}));
  EXPECT_EQ(data["diagnostics"]["selected"]["x"], 120);
  EXPECT_EQ(data["diagnostics"]["threshold"].dump(), "0.800000011920929");

  // The mode is compared with its case, so Anchor is not anchor and the method answers template.
  // An empty offset object still counts as given, which is why the report shows zeros instead of
  // null.
  a["mode"] = "Anchor";
  a["offset"] = json::object();
  EXPECT_EQ(run(a)["method"], "template");
  EXPECT_EQ(last.data["diagnostics"]["offset_applied"], (json{{"x", 0}, {"y", 0}}));
}

TEST_F(LocateTargetToolTest, ThresholdDecidesAndAScoreEqualToItPasses) {
  // A template that appears nowhere exactly: a picture of its own.
  write_png(templates / "stranger.png", textured_image(40, 30, CV_8UC3, 99));
  json a = args("stranger");
  // A threshold of 0 lets even a poor match succeed, which yields the actual best score for the
  // later steps to use.
  a["threshold"] = 0.0;
  const json data = run(a);
  ASSERT_TRUE(last.success) << data;
  const double score = data["confidence"];
  // Guards the last step: the score has to be clearly below 0.95 for that threshold to reject it.
  ASSERT_LT(score, 0.9);

  a["threshold"] = score;  // a float widened to double reads back as the same float
  run(a);
  EXPECT_TRUE(last.success) << "a best score equal to the threshold passes";

  a["threshold"] = 0.95;
  const json low = run(a);
  EXPECT_FALSE(last.success);
  EXPECT_EQ(last.error_code, "LOCATE_LOW_CONF");
  // A rejected match still reports its score and scale, so the caller can see how close it came.
  // Since no candidate passed, there is no selected entry.
  EXPECT_EQ(low["debug"]["best_score"], score);
  EXPECT_TRUE(low["debug"]["best_scale"].is_number());
  EXPECT_TRUE(low["diagnostics"].contains("best"));
  EXPECT_FALSE(low["diagnostics"].contains("selected"));
  EXPECT_FALSE(low["diagnostics"].contains("color_gate"));
}

TEST_F(LocateTargetToolTest, FailuresBeforeTheMatchCarryTheEarlyDiagnostics) {
  write_png(templates / "flat.png", cv::Mat(20, 20, CV_8UC3, cv::Scalar(40, 90, 200)));
  fs::create_directories(dir / "elsewhere");
  // The file is a valid picture with the same content as the screen, so its refusal can only come
  // from where it lies.
  const std::string outside = write_png(dir / "elsewhere" / "screen.png", screen);
  fs::create_symlink(dir / "elsewhere" / "screen.png", captures / "escape.png");

  struct Case {
    const char* covers;
    std::string image_ref;
    std::string template_id;
    std::string code;
  } cases[] = {
      {"an id that names no file", screen_ref, "missing", "TEMPLATE_NOT_FOUND"},
      {"a template path outside the folders", screen_ref, outside, "TEMPLATE_NOT_FOUND"},
      {"a missing screen image", (captures / "none.png").string(), "button", "IMAGE_NOT_FOUND"},
      {"a screen image outside the folders", outside, "button", "IMAGE_NOT_FOUND"},
      {"a link in the capture folder that leads out", (captures / "escape.png").string(), "button", "IMAGE_NOT_FOUND"},
      {"a template of one flat colour", screen_ref, "flat", "TEMPLATE_FLAT"},
  };
  for (const auto& c : cases) {
    // Mode and threshold are left out, so the threshold of 0.75 in the expected diagnostics is the
    // configured one.
    json a = {{"image_ref", c.image_ref}, {"template_id", c.template_id}};
    const json data = run(a);
    EXPECT_FALSE(last.success) << c.covers;
    EXPECT_EQ(last.error_code, c.code) << c.covers;
    // No matching took place, so both values are present but null; readers can rely on the keys
    // existing.
    EXPECT_EQ(data["debug"], (json{{"best_scale", nullptr}, {"best_score", nullptr}})) << c.covers;
    // The whole object is compared, so extra keys fail as well. In particular, image and template
    // carry no w or h, even when one of them could have been loaded.
    EXPECT_EQ(data["diagnostics"], (json{{"coord_space", "screen"},
                                         {"image", {{"ref", c.image_ref}}},
                                         {"method", "opencv.native"},
                                         {"offset_applied", nullptr},
                                         {"template", {{"id", c.template_id}}},
                                         {"threshold", 0.75}}))
        << c.covers;
  }
  // A directory inside a permitted folder passes ImageFolders::admit, so the name alone resolves;
  // the failure to load it must end in the same error code as a missing file.
  fs::create_directories(templates / "folder.png");
  run(args("folder"));
  EXPECT_EQ(last.error_code, "TEMPLATE_NOT_FOUND") << "a folder resolves, and then fails to load";
}

// ---- the colour gate ----

// A red texture (green and blue 0) and the same texture in blue: their grey pictures differ only by
// a factor, so they correlate perfectly; only the colour tells them apart.
class ColorGateTest : public LocateTargetToolTest {
 protected:
  // The base constructor has already run, so the template folder exists by the time the pictures
  // are written.
  ColorGateTest() {
    // Halving and adding 120 puts the values between 120 and about 248. The darkest pixel is then
    // about 0.47 of full brightness, above the gate's default min_value of 0.2, so each pixel of
    // the red texture counts as coloured.
    const cv::Mat texture = textured_image(40, 32, CV_8UC1, 5) / 2 + 120;
    const cv::Mat zero = cv::Mat::zeros(texture.size(), CV_8UC1);
    cv::merge(std::vector<cv::Mat>{zero, zero, texture}, red);    // BGR
    cv::merge(std::vector<cv::Mat>{texture, zero, zero}, blue);
    cv::cvtColor(red, grey, cv::COLOR_BGR2GRAY);
    // Goes back to three equal channels so that grey has the same type as the scene. Copying a
    // single-channel patch into a three-channel region would reallocate the temporary region
    // header and leave the scene unchanged.
    cv::cvtColor(grey, grey, cv::COLOR_GRAY2BGR);
    write_png(templates / "red.png", red);
    write_png(templates / "grey.png", grey);
  }

  // A quiet picture with the given patches at their places.
  std::string scene(const std::vector<std::pair<cv::Mat, cv::Point>>& patches) {
    // The background is a neutral grey, so it adds no colour of its own. Each call overwrites the
    // same scene.png, which means only the latest scene can be located.
    cv::Mat picture(200, 260, CV_8UC3, cv::Scalar(30, 30, 30));
    for (const auto& [patch, at] : patches) patch.copyTo(picture(cv::Rect(at, patch.size())));
    return write_png(captures / "scene.png", picture);
  }

  // Gives no mode or threshold, so the match runs as template with the configured 0.75. A gate
  // passed here replaces the default one entirely, so it has to repeat enabled.
  json gate_args(const std::string& image, std::string template_id, json gate = {{"enabled", true}}) {
    return {{"image_ref", image}, {"template_id", std::move(template_id)}, {"color_gate", std::move(gate)}};
  }

  cv::Mat red, blue, grey;
};

TEST_F(ColorGateTest, TheRightColourPassesWithItsReport) {
  const json data = run(gate_args(scene({{red, {100, 60}}}), "red"));
  ASSERT_TRUE(last.success) << data;
  EXPECT_EQ(data["rect"].dump(), R"({"h":32,"w":40,"x":100,"y":60})");
  const json& report = data["diagnostics"]["color_gate"];
  EXPECT_EQ(report["reason"], "ok");
  EXPECT_EQ(report["enabled"], true);
  EXPECT_EQ(report["applied"], true);
  EXPECT_EQ(report["passed"], true);
  // Both sides are pure red with hue 0, so the delta is exactly 0 and needs no tolerance.
  EXPECT_EQ(report["hue_delta"], 0.0);
  EXPECT_EQ(report["template"]["hue"], 0.0);
  EXPECT_EQ(report["patch"]["coverage"], 1.0);
  EXPECT_EQ(report["candidate"]["x"], 100);
  // The limits are echoed as widened floats: 20 is exact and prints as 20.0, while 0.2f prints as
  // 0.20000000298023224.
  EXPECT_EQ(report["max_hue_delta"].dump(), "20.0");
  EXPECT_EQ(report["min_saturation"].dump(), "0.20000000298023224");
  EXPECT_EQ(report["min_value"].dump(), "0.20000000298023224");
  EXPECT_EQ(report["min_coverage"].dump(), "0.10000000149011612");
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"applied", "candidate", "enabled", "hue_delta", "max_hue_delta",
                                            "min_coverage", "min_saturation", "min_value", "passed", "patch",
                                            "reason", "template"}));
}

// The grey copy fails because it has no hue to compare. The blue one has a hue of 240 against
// red's 0, and the shorter way round the circle is 360 - 240 = 120, well above the default limit
// of 20.
TEST_F(ColorGateTest, LookAlikesOfAnotherColourFailTheGate) {
  struct Case {
    const char* covers;
    cv::Mat patch;
    std::string reason;
  } cases[] = {
      {"a grey look-alike has no colour", grey, "patch_no_color"},
      {"a blue look-alike is 120 degrees away", blue, "hue_delta"},
  };
  for (const auto& c : cases) {
    const json data = run(gate_args(scene({{c.patch, {30, 20}}}), "red"));
    EXPECT_FALSE(last.success) << c.covers;
    EXPECT_EQ(last.error_code, "LOCATE_COLOR_MISMATCH") << c.covers;
    const json& report = data["diagnostics"]["color_gate"];
    EXPECT_EQ(report["reason"], c.reason) << c.covers;
    EXPECT_EQ(report["passed"], false) << c.covers;
    EXPECT_EQ(report["applied"], true) << c.covers;
    EXPECT_EQ(report["candidate"]["x"], 30) << c.covers;
    // On a mismatch the selected entry is still filled in, and names the candidate the report is
    // about.
    EXPECT_EQ(data["diagnostics"]["selected"], report["candidate"]) << c.covers;
    EXPECT_EQ(data["debug"]["best_score"], data["diagnostics"]["best"]["score"]) << c.covers;
  }
  // last still holds the result of the final case in the loop, which is the blue one; reordering
  // the cases would break these checks.
  const json blue_report = last.data["diagnostics"]["color_gate"];
  EXPECT_NEAR(blue_report["hue_delta"].get<double>(), 120.0, 1e-3);
  EXPECT_NEAR(blue_report["patch"]["hue"].get<double>(), 240.0, 1e-3);
}

TEST_F(ColorGateTest, AGreyTemplateIsNotGatedAndACandidateBelowTheThresholdIsNotTested) {
  const json data = run(gate_args(scene({{grey, {30, 20}}}), "grey"));
  ASSERT_TRUE(last.success) << data;
  const json& report = data["diagnostics"]["color_gate"];
  // A template without colour gives the gate nothing to compare, so the gate steps aside: passed
  // is true but applied is false, and hue_delta is null.
  EXPECT_EQ(report["reason"], "template_no_color");
  EXPECT_EQ(report["applied"], false);
  EXPECT_EQ(report["passed"], true);
  EXPECT_EQ(report["hue_delta"], nullptr);
  EXPECT_FALSE(report.contains("template"));
  EXPECT_FALSE(report.contains("patch"));

  // A minimum coverage of 1.0 is met by a coverage of exactly 1.0, so this limit is inclusive.
  const json low = run(gate_args(scene({{red, {30, 20}}}), "red", {{"enabled", true}, {"min_coverage", 1.0}}));
  EXPECT_TRUE(last.success) << low;
  EXPECT_EQ(low["diagnostics"]["color_gate"]["reason"], "ok") << "every pixel of the red texture is coloured";

  write_png(templates / "half.png", [&] {
    cv::Mat half = red.clone();
    // Columns 0 to 29 of 40 turn grey, which leaves 10 / 40 = 0.25 of the pixels coloured, below
    // the required 0.5. Some colour was measured, so the report has a template entry, unlike the
    // fully grey case.
    grey(cv::Rect(0, 0, 30, 32)).copyTo(half(cv::Rect(0, 0, 30, 32)));
    return half;
  }());
  const json partly = run(gate_args(scene({{red, {30, 20}}}), "half", {{"enabled", true}, {"min_coverage", 0.5}}));
  EXPECT_EQ(partly["diagnostics"]["color_gate"]["reason"], "template_low_coverage") << partly;
  EXPECT_TRUE(partly["diagnostics"]["color_gate"].contains("template"));
}

TEST_F(ColorGateTest, ALowerCandidateOfTheRightColourIsChosenOverABestOfTheWrongOne) {
  // The grey look-alike matches exactly at scale 1.0; the red original is drawn 1.2 times larger, so
  // it is the best match of scale 1.2 only.
  cv::Mat larger;
  // The size becomes 40 * 1.2 = 48 by 32 * 1.2 = 38.4, rounded to 38, which is the rectangle
  // expected below. 1.2 is one of the scales the tool tries.
  cv::resize(red, larger, cv::Size(), 1.2, 1.2, cv::INTER_LINEAR);
  const json data = run(gate_args(scene({{grey, {20, 20}}, {larger, {150, 100}}}), "red"));
  ASSERT_TRUE(last.success) << last.error_code.value_or("") << data;
  const json& d = data["diagnostics"];
  EXPECT_EQ(d["best"]["x"], 20) << "the matcher's best is the look-alike";
  // The best box fails on colour, so the choice moves on to the other candidates. Confidence,
  // rectangle and debug scale then follow the chosen one, while diagnostics.best keeps the
  // look-alike with its higher score.
  EXPECT_EQ(d["selected"]["source"], "topk");
  EXPECT_EQ(d["selected"]["x"], 150);
  EXPECT_EQ(data["rect"].dump(), R"({"h":38,"w":48,"x":150,"y":100})");
  EXPECT_EQ(data["confidence"], d["selected"]["score"]);
  EXPECT_LT(data["confidence"].get<double>(), d["best"]["score"].get<double>());
  EXPECT_EQ(data["debug"]["best_scale"], 1.2000000476837158);
  EXPECT_EQ(d["color_gate"]["reason"], "ok");
  EXPECT_EQ(d["color_gate"]["candidate"], d["selected"]);
}

// ---- trace records ----

const logger::TimePoint kNow = time_point_cast<system_clock::duration>(sys_days(2025y / March / 4) + 5h);

// Runs the calls with a logger writing to a folder of its own and returns the fields of the trace
// lines in file order. The fixed clock determines the date suffix of the file name read below.
std::vector<json> traced(const std::function<void()>& calls) {
  velto::testing::TempDir log_dir;
  {
    // The logger state lives only inside this block, so it is destroyed before the file is read.
    auto state = logger::init_with_dir(log_dir.path(), [] { return kNow; });
    EXPECT_TRUE(state) << state.error();
    calls();
  }
  std::vector<json> records;
  // Log lines with any other message are skipped, so the counts in the test cover trace events
  // alone.
  for (const auto& line : velto::testing::parse_lines(log_dir / "tolvane.log.jsonl.2025-03-04"))
    if (line["fields"]["message"] == "trace event") records.push_back(json(line["fields"]));
  return records;
}

TEST_F(LocateTargetToolTest, WritesItsOwnInvokeAndResultRecords) {
  json hit_args = args();
  hit_args["mode"] = "Anchor";
  json miss_args = args("missing");
  const auto records = traced([&] {
    run(hit_args);
    run(miss_args);
    run(json::array());
  });
  // Three calls write two records each: call k, counted from 0, has its invoke record at 2k and
  // its result record at 2k + 1. Refused calls are traced too.
  ASSERT_EQ(records.size(), 6u);
  for (const json& record : records) {
    EXPECT_EQ(record["session_id"], "session-1");
    EXPECT_EQ(record["run_id"], 7);
    EXPECT_EQ(record["step_id"], "step-1");
    EXPECT_EQ(record["severity"], "info");
  }
  EXPECT_EQ(records[0]["event"], "tool.invoke");
  EXPECT_EQ(records[0]["payload"], (json{{"args", hit_args}, {"name", "locate_target"}}));

  const json& hit = records[1]["payload"];
  EXPECT_EQ(records[1]["event"], "tool.result");
  EXPECT_EQ(hit["success"], true);
  // The latency depends on the machine, so only its type is checked.
  EXPECT_TRUE(hit["latency_ms"].is_number_unsigned());
  EXPECT_FALSE(hit.contains("error_code"));
  // The trace keeps the mode as the caller wrote it, not the method it was resolved to; the
  // missing method key below confirms this.
  EXPECT_EQ(hit["data"]["mode"], "Anchor");
  EXPECT_EQ(hit["data"]["template_id"], "button");
  EXPECT_EQ(hit["data"]["threshold"], 0.75);
  EXPECT_EQ(hit["data"]["best_score"], hit["data"]["confidence"]);
  EXPECT_EQ(hit["data"]["scale_factor"], 1.0);
  EXPECT_EQ(hit["data"]["rect"], (json{{"h", 40}, {"w", 48}, {"x", 120}, {"y", 80}}));
  EXPECT_FALSE(hit["data"].contains("method"));

  const json& miss = records[3]["payload"];
  EXPECT_EQ(miss["success"], false);
  EXPECT_EQ(miss["error_code"], "TEMPLATE_NOT_FOUND");
  // A failure before matching keeps the null debug values in its record, in the same form as in
  // the result itself.
  EXPECT_EQ(miss["data"]["debug"], (json{{"best_scale", nullptr}, {"best_score", nullptr}}));

  const json& refused = records[5]["payload"];
  EXPECT_EQ(refused["error_code"], "MISSING_IMAGE_REF");
  EXPECT_FALSE(refused.contains("data")) << "an argument failure's record has no data";
  // The arguments are recorded before they are judged, so even an array that the reader refuses
  // appears unchanged in the invoke record.
  EXPECT_EQ(records[4]["payload"]["args"], json::array());
}

}  // namespace
}  // namespace velto::tools::locate_target
