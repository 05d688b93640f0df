// The capture_template page command: its answer or error text, and the two trace records it sends
// to the pages with one run id and one session id per call.
#include "tools/builtins/capture_template/capture_template_command.h"

#include <gtest/gtest.h>

#include "matcher/test_images.h"
#include "json_record/record.h"
#include "support/temp_dir.h"
#include "tools/builtins/capture_template/capture_template_tool.h"
#include "trace/recording_emitter.h"

namespace velto::tools::capture_template {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test its own folders, snapshot and emitter. call() runs the command with a registry
// that holds just the capture tool, and records() reads back what the command sent through the
// emitter.
class CaptureTemplateCommandTest : public ::testing::Test {
 protected:
  CaptureTemplateCommandTest() {
    fs::create_directories(captures);
    // The image is 64 by 48, so the rectangle {4, 5, 20, 10} used below, which ends at x 24 and y
    // 15, lies inside it.
    snapshot = velto::testing::write_png(captures / "snapshot.png", velto::testing::textured_image(64, 48, CV_8UC3, 4));
  }

  std::expected<json, std::string> call(const config::CaptureTemplateInput& input) {
    // The command picks the session and run ids and passes them to this function, which builds the
    // registry around the test's folders.
    return capture_template_command(emitter, input, [this](std::string session, std::uint64_t run) {
      tools::ToolRegistry registry(std::move(session), run);
      registry.register_tool(std::make_unique<CaptureTemplateTool>(
          locate_target::ImageFolders(templates, {captures}),
          CaptureTemplateServices{[this]() -> std::expected<fs::path, std::string> {
                                    // The fixture's constructor makes only the captures folder;
                                    // this one appears when the service is asked for it, and
                                    // asking again does no harm.
                                    fs::create_directories(templates);
                                    return templates;
                                  },
                                  {}}));
      return registry;
    });
  }

  // The payloads of the "trace-event"s sent so far.
  std::vector<json> records() const {
    std::vector<json> out;
    for (const auto& [event, payload] : emitter.sent) {
      // EXPECT_EQ, because gtest's ASSERT macros cannot be used in a function that returns a
      // value.
      EXPECT_EQ(event, "trace-event");
      out.push_back(json::parse(payload));
    }
    return out;
  }

  // Must stay ahead of the two paths, which are initialised from it in order of declaration.
  velto::testing::TempDir dir;
  const fs::path templates = dir / "templates";
  const fs::path captures = dir / "captures";
  std::string snapshot;
  trace::testing::RecordingEmitter emitter;
};

TEST_F(CaptureTemplateCommandTest, AnswersTheToolDataAndSendsBothRecords) {
  auto answer = call({{4, 5, 20, 10}, snapshot, "logo"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["template_w"], 20);
  // Only the start is compared, as the test does not fix the rest of the name.
  EXPECT_TRUE((*answer)["template_ref"].get<std::string>().starts_with("templates/tpl_logo_"));
  EXPECT_TRUE(fs::exists((*answer)["template_path"].get<std::string>()));
  EXPECT_EQ(json_record::to_text(*answer), answer->dump()) << "the command layer writes the answer as it is";

  const auto sent = records();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["event"], "tool.invoke");
  EXPECT_EQ(sent[0]["severity"], "info");
  // The command runs outside any step, so the field is present and null.
  EXPECT_EQ(sent[0]["step_id"], nullptr);
  EXPECT_EQ(sent[0]["payload"],
            (json{{"tool", "capture_template"},
                  {"args", {{"rect", {{"x", 4}, {"y", 5}, {"w", 20}, {"h", 10}}}, {"image_ref", snapshot}, {"name", "logo"}}}}));
  EXPECT_EQ(sent[1]["event"], "tool.result");
  EXPECT_EQ(sent[1]["severity"], "info");
  EXPECT_EQ(sent[1]["payload"]["success"], true);
  EXPECT_EQ(sent[1]["payload"]["error_code"], nullptr);
  EXPECT_EQ(sent[1]["payload"]["data"], *answer);
  EXPECT_TRUE(sent[1]["payload"]["latency_ms"].is_number_unsigned());
  EXPECT_EQ(sent[0]["run_id"], sent[1]["run_id"]);
  EXPECT_EQ(sent[0]["session_id"], sent[1]["session_id"]);
  EXPECT_EQ(sent[0]["session_id"].get<std::string>().size(), 36u);
}

TEST_F(CaptureTemplateCommandTest, AFailureIsItsErrorCodeAndTheNextCallHasTheNextRunAndANewSession) {
  // A width of 0 is refused although the snapshot exists.
  auto first = call({{0, 0, 0, 10}, snapshot, std::nullopt});
  EXPECT_EQ(first, std::unexpected(std::string("CAPTURE_INVALID_RECT")));
  // The rectangle is valid this time, so the missing file alone decides the error.
  auto second = call({{0, 0, 10, 10}, (captures / "gone.png").string(), std::nullopt});
  EXPECT_EQ(second, std::unexpected(std::string("CAPTURE_IMAGE_NOT_FOUND")));

  const auto sent = records();
  // Failed calls send both records too: 0 and 1 are from the first call, 2 and 3 from the second.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1]["severity"], "warn");
  EXPECT_EQ(sent[1]["payload"]["error_code"], "CAPTURE_INVALID_RECT");
  EXPECT_EQ(sent[1]["payload"]["data"], json::object());
  // Compared by difference, since other tests in the same process may already have used up run
  // ids.
  EXPECT_EQ(sent[2]["run_id"].get<std::uint64_t>(), sent[0]["run_id"].get<std::uint64_t>() + 1);
  EXPECT_NE(sent[2]["session_id"], sent[0]["session_id"]);
}

}  // namespace
}  // namespace velto::tools::capture_template
