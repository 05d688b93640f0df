// The commands of targets and capture against the harness's X server, driven through the installed
// command table exactly as the pages drive them: the monitors of the screen and the selector of the
// window under a point.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "main/call.h"
#include "main/command_table.h"
#include "support/eventually.h"
#include "platform/windows.h"
#include "support/x_test_window.h"

namespace velto::main {
namespace {

using nlohmann::json;
using testing::answer;
using testing::call;
using velto::testing::eventually;
using velto::testing::XTestWindow;

class TargetsCommandsTest : public ::testing::Test {
 protected:
  TargetsCommandsTest() { install_command_table(app); }

  framework::App app{framework::AppOptions{"com.velto.test", {}}};
};

TEST_F(TargetsCommandsTest, ListScreensAnswersTheMonitorsOfTheScreen) {
  const auto reply = call(app, "list_screens", json::object());
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto screens = nlohmann::ordered_json::parse(reply.json);
  ASSERT_TRUE(screens.is_array());
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0]["index"], 1);
  EXPECT_EQ(screens[0]["isPrimary"], true);
  EXPECT_EQ(screens[0]["boundsPhysical"], nlohmann::ordered_json::parse(R"({"x":0,"y":0,"width":1920,"height":1080})"));
  EXPECT_EQ(reply.json, screens.dump()) << "compact, keys in the record's order";
  // The command reads no argument: whatever the page sends besides is ignored.
  EXPECT_EQ(call(app, "list_screens", json{{"x", "anything"}}), reply);
}

TEST_F(TargetsCommandsTest, GetWindowGuardForPointAnswersTheSelectorOfTheWindowThere) {
  XTestWindow window({.klass = "TargetsPoint", .title = "Point target", .x = 1200, .y = 500});
  ASSERT_TRUE(window.ready());
  auto windows = platform::default_windows();
  windows->set_foreground_window(window.window());
  ASSERT_TRUE(eventually([&] {
    auto order = windows->enum_windows();
    return windows->foreground_window() == window.window() && !order.empty() && order.front() == window.window();
  }));
  auto client = windows->client_rect_on_screen(window.window());
  ASSERT_TRUE(client);

  const std::string exe = std::filesystem::canonical(XTestWindow::executable()).string();
  EXPECT_EQ(call(app, "get_window_guard_for_point", json{{"x", client->left + 20}, {"y", client->top + 20}}),
            answer("{\"hwnd\":" + std::to_string(window.window()) + ",\"pid\":" + std::to_string(window.pid()) +
                   ",\"exe\":" + json(exe).dump() + ",\"class\":\"TargetsPoint\",\"title\":\"Point target\"}"));
  EXPECT_EQ(call(app, "get_window_guard_for_point", json{{"x", -5}, {"y", -5}}), answer("null"))
      << "off every screen";
}

}  // namespace
}  // namespace velto::main
