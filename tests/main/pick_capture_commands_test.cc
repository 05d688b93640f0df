// The rows of the target picker and of template capture, driven through the App exactly as the
// pages drive them: a picker over a scripted hook, cursors and desktop, managed as setup manages it,
// and the capture of a rectangle out of an image in the template folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/template_store.h"
#include "main/call.h"
#include "main/command_table.h"
#include "matcher/test_images.h"
#include "picker/pick_fakes.h"
#include "picker/picker.h"
#include "support/temp_dir.h"

namespace velto::main {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using framework::Reply;
using nlohmann::json;
using picker::kWmLButtonDown;
using picker::testing::eventually;
using testing::answer;
using testing::call;
using testing::rejection;
using testing::settle;

// Drives the picker and the template capture through App commands and compares the JSON they
// answer. The pick tests start a pick, wait until its hook and cursors are in place, then click or
// cancel through the fakes and settle the reply. The capture tests cut a rectangle out of a PNG in
// one template folder shared by the process, and listen to the trace events that the tool sends on
// the way.
class PickCommandsTest : public ::testing::Test {
 protected:
  PickCommandsTest() {
    picker::PickerOptions options;
    options.stop_timeout = 200ms;
    // The picker gets the same fakes that the fixture holds, so a test can send clicks to it and
    // see what it did to the cursors.
    app.manage(std::make_shared<picker::Picker>(hooks, cursors, screen, options));
    install_command_table(app);
  }

  // A pick started as a page starts it, once its hook is listening.
  std::future<Reply> waiting_pick(json payload) {
    // invoke hands back a future at once; waiting for the answer here would block, as the click
    // that ends the pick is sent later by the test.
    auto reply = app.invoke("pick_target_once", std::move(payload), "new");
    // Both conditions are awaited, so that a click sent right after this finds the hook running,
    // and a later check that the cursors are given back starts from replaced ones.
    EXPECT_TRUE(eventually([&] { return hooks->running() && cursors->is_replaced(); }));
    return reply;
  }

  std::shared_ptr<picker::testing::FakeHooks> hooks = std::make_shared<picker::testing::FakeHooks>();
  std::shared_ptr<picker::testing::FakeCursors> cursors = std::make_shared<picker::testing::FakeCursors>();
  std::shared_ptr<picker::testing::FakeScreen> screen = std::make_shared<picker::testing::FakeScreen>();
  framework::App app{framework::AppOptions{"com.velto.test", {}}};
};

TEST_F(PickCommandsTest, PickTargetOnceRejectsBadFlagsBeforeAnyHookIsInstalled) {
  const std::string anchored = "invalid args `windowAnchored` for command `pick_target_once`: ";
  // The payload is a framework::Payload and not plain JSON, because the last case sends raw bytes.
  const struct {
    const char* why;
    framework::Payload payload;
    std::string text;
  } cases[] = {
      {"anchored not a boolean", json{{"windowAnchored", "yes"}, {"captureSnapshot", true}},
       anchored + R"(invalid type: string "yes", expected a boolean)"},
      {"snapshot read after anchored", json{{"windowAnchored", true}, {"captureSnapshot", 1}},
       "invalid args `captureSnapshot` for command `pick_target_once`: invalid type: integer `1`, expected a boolean"},
      {"bytes instead of arguments", framework::Bytes{7},
       anchored + "command pick_target_once expected a value for key windowAnchored but the IPC call used a bytes "
                  "payload"},
  };
  // Flags are read in order: bytes are refused under windowAnchored, the first one, and a bad
  // captureSnapshot is named only when windowAnchored was readable.
  for (const auto& c : cases) EXPECT_EQ(call(app, "pick_target_once", c.payload), rejection(c.text)) << c.why;
  // The count covers all the cases together: none of the refused calls got as far as starting the
  // hook.
  EXPECT_EQ(hooks->starts, 0);
  EXPECT_FALSE(cursors->is_replaced());
}

TEST_F(PickCommandsTest, PickTargetOnceAnswersThePickResult) {
  // The plain picks answer the screen point itself, negative y included. The anchored one clicks
  // at 110,70 and answers 10,-10, so it is measured from 100,80, while screenX and screenY keep
  // the click. Its imageOrigin 78,38 lies 32 pixels left of and above the click.
  const struct {
    const char* why;
    json payload;
    std::int32_t x, y;
    std::string answer;
  } cases[] = {
      {"absent flags are false", json::object(), 640, -20,
       R"({"x":640,"y":-20,"targetMeta":{"device":"DP-1","scaleFactor":1.25,"coordSpace":"physical"},)"
       R"("windowGuard":{"hwnd":4194311,"pid":77,"exe":"/usr/bin/editor","class":"Editor"},)"
       R"("screenX":640,"screenY":-20})"},
      {"null flags are false", json{{"windowAnchored", nullptr}, {"captureSnapshot", nullptr}}, 5, 6,
       R"({"x":5,"y":6,"targetMeta":{"device":"DP-1","scaleFactor":1.25,"coordSpace":"physical"},)"
       R"("windowGuard":{"hwnd":4194311,"pid":77,"exe":"/usr/bin/editor","class":"Editor"},)"
       R"("screenX":5,"screenY":6})"},
      {"anchored with a snapshot", json{{"windowAnchored", true}, {"captureSnapshot", true}}, 110, 70,
       R"({"x":10,"y":-10,"targetMeta":{},)"
       R"("windowGuard":{"hwnd":4194311,"pid":77,"exe":"/usr/bin/editor","class":"Editor"},)"
       R"("screenX":110,"screenY":70,"imageRef":"/run/user/1/velto/captures/1_a.png","imageOrigin":{"x":78,"y":38}})"},
  };
  for (const auto& c : cases) {
    // Each pick is settled before the next case starts one, since a second pick would be refused
    // while the first waits.
    auto pick = waiting_pick(c.payload);
    hooks->send(kWmLButtonDown, c.x, c.y);
    EXPECT_EQ(settle(std::move(pick)), answer(c.answer)) << c.why;
    EXPECT_FALSE(cursors->is_replaced()) << c.why << ": the cursors are given back";
  }
}

TEST_F(PickCommandsTest, CancelPickTargetEndsTheWaitingPickAndNeverFails) {
  EXPECT_EQ(call(app, "cancel_pick_target"), answer("null")) << "no pick waiting";

  auto pick = waiting_pick(json::object());
  // The argument that the command does not know is ignored.
  EXPECT_EQ(call(app, "cancel_pick_target", json{{"anything", 1}}), answer("null"));
  const Reply cancelled = settle(std::move(pick));
  // Either text is accepted, so the test does not depend on which way the waiting pick learns of
  // its end.
  EXPECT_TRUE(cancelled == rejection("pick cancelled") || cancelled == rejection("failed to receive pick result"))
      << cancelled.json;
  EXPECT_FALSE(cursors->is_replaced());

  // A second pick while one waits is refused; the first goes on.
  auto first = waiting_pick(json::object());
  // This call comes back at once although the first pick is still open; the click below then goes
  // to the first one.
  EXPECT_EQ(call(app, "pick_target_once"), rejection("pick already in progress"));
  hooks->send(kWmLButtonDown, 1, 2);
  EXPECT_TRUE(settle(std::move(first)).ok);
}

TEST(PickCommandsStateTest, APickNeedsThePickerAndACancelDoesNot) {
  // An App with the command table but no managed picker: the pick is rejected by the state lookup,
  // while the cancel has nothing to end and still answers null.
  framework::App bare{framework::AppOptions{"com.velto.test", {}}};
  install_command_table(bare);
  EXPECT_EQ(call(bare, "pick_target_once"),
            rejection("state not managed for field `picker` on command `pick_target_once`"));
  EXPECT_EQ(call(bare, "cancel_pick_target"), answer("null"));
}

class CaptureTemplateCommandTest : public ::testing::Test {
 protected:
  // The template folder, set once for the process as setup sets it.
  static fs::path templates() {
    // Declared before root, whose initialiser uses it. Both are function statics, so the folder is
    // made at the first call, stays for the rest of the process, and the root is set a single time
    // however many tests ask for it.
    static const velto::testing::TempDir folder;
    static const fs::path root = [] {
      fs::create_directories(folder / "templates");
      EXPECT_TRUE(config::template_store::set_template_root(folder / "templates"));
      return folder / "templates";
    }();
    return root;
  }

  CaptureTemplateCommandTest() {
    install_command_table(app);
    // The handler may run on another thread than the test, so it adds to the list under the mutex,
    // and trace_events copies the list under the same one.
    app.listen("trace-event", [this](const framework::Event& event) {
      std::lock_guard lock(mutex);
      traced.push_back(json::parse(event.payload_json));
    });
  }
  std::vector<json> trace_events() {
    std::lock_guard lock(mutex);
    return traced;
  }

  framework::App app{framework::AppOptions{"com.velto.test", {}}};
  std::mutex mutex;
  std::vector<json> traced;
};

TEST_F(CaptureTemplateCommandTest, RejectsAnUnreadableInputWithoutRunningTheTool) {
  const std::string prefix = "invalid args `input` for command `capture_template`: ";
  const struct {
    const char* why;
    json payload;
    std::string text;
  } cases[] = {
      {"no input", json::object(), prefix + "command capture_template missing required key input"},
      {"rect incomplete", json{{"input", {{"rect", {{"x", 0}, {"y", 0}, {"w", 1}}}}}}, prefix + "missing field `h`"},
      {"imageRef not a text", json{{"input", {{"rect", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}}, {"imageRef", 3}}}},
       prefix + "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(app, "capture_template", c.payload), rejection(c.text)) << c.why;
  // No tool.invoke was traced, so the arguments were refused before the tool began.
  EXPECT_TRUE(trace_events().empty());
}

TEST_F(CaptureTemplateCommandTest, AnswersTheStoredTemplateOrTheToolsErrorCodeAndTracesBoth) {
  // Calling templates() also sets the template root, which has to happen before the command stores
  // anything. The path of the written PNG serves as the image reference.
  const std::string image =
      velto::testing::write_png(templates() / "source.png", velto::testing::textured_image(64, 48, CV_8UC3, 9));

  // The rectangle ends at 24,15 and so lies within the 64 by 48 image.
  const Reply stored = call(app, "capture_template",
                            json{{"input", {{"rect", {{"x", 4}, {"y", 5}, {"w", 20}, {"h", 10}}},
                                            {"imageRef", image}, {"name", "logo"}}}});
  ASSERT_TRUE(stored.ok) << stored.json;
  const json data = json::parse(stored.json);
  const std::string reference = data.value("template_ref", "");
  // An assertion that stops the test, because the substr below cuts off this prefix and relies on
  // it being there.
  ASSERT_TRUE(reference.starts_with("templates/tpl_logo_")) << stored.json;
  const std::string path = data.value("template_path", "");
  // Compares the files and not the spelling of the paths, so the stored file has to exist as well.
  EXPECT_TRUE(fs::equivalent(path, templates() / reference.substr(std::string("templates/").size())));
  // Path and reference are taken from the reply, as the stored name is not known beforehand; the
  // fixed parts are the size 20 by 10, the set of keys and their order.
  EXPECT_EQ(stored, answer(json{{"template_h", 10}, {"template_path", path}, {"template_ref", reference},
                                {"template_w", 20}}.dump()))
      << "the tool's data, keys in byte order";

  // A width of 0 is readable as an argument, so this refusal comes from the tool and is traced
  // like a success.
  EXPECT_EQ(call(app, "capture_template", json{{"input", {{"rect", {{"x", 0}, {"y", 0}, {"w", 0}, {"h", 10}}}}}}),
            rejection("CAPTURE_INVALID_RECT"));

  const auto events = trace_events();
  // Two calls with an invoke and a result each. The test stops here on another count, since the
  // entries 1 and 3 are read below.
  ASSERT_EQ(events.size(), 4u);
  const char* names[] = {"tool.invoke", "tool.result", "tool.invoke", "tool.result"};
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i]["event"], names[i]) << i;
  EXPECT_EQ(events[1]["payload"]["data"], data);
  EXPECT_EQ(events[3]["payload"]["error_code"], "CAPTURE_INVALID_RECT");
  EXPECT_EQ(events[3]["severity"], "warn");
}

}  // namespace
}  // namespace velto::main
