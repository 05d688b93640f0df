// get_cursor_position against the harness's X server, and its error object when no display answers.
#include <gtest/gtest.h>

#include "main/call.h"
#include "main/command_table.h"
#include "main/inline_commands.h"
#include "platform/input.h"

namespace velto::main {
namespace {

using testing::answer;
using testing::call;
using testing::rejection_object;

// Both calls go through one App, so the pointer is moved on the harness's display and then read
// back through the installed command.
TEST(CursorPositionCommandTest, AnswersWhereThePointerIs) {
  framework::App app{framework::AppOptions{"com.velto.test", {}}};
  install_command_table(app);
  auto input = platform::default_input();
  // The coordinates of 123,45 differ, so swapped axes would show, and the origin checks that zeros
  // are written as numbers. The first point expects {"x":123,"y":45}.
  for (const platform::Point point : {platform::Point{123, 45}, platform::Point{0, 0}, platform::Point{640, 359}}) {
    ASSERT_TRUE(input->set_cursor_pos(point));
    EXPECT_EQ(call(app, "get_cursor_position", nlohmann::json::array()),
              answer("{\"x\":" + std::to_string(point.x) + ",\"y\":" + std::to_string(point.y) + "}"));
  }
}

TEST(CursorPositionCommandTest, RejectsWithAnErrorObjectWhenNoDisplayAnswers) {
  // The case depends on no X server listening as display 4999.
  auto unreachable = platform::input_on_display(":4999");
  EXPECT_EQ(get_cursor_position(*unreachable),
            std::unexpected(cursor_position_error_json(CursorPositionErrorCode::unavailable)));

  framework::App app{framework::AppOptions{"com.velto.test", {}}};
  auto table = std::make_shared<CommandTable>();
  // The lambda captures the handle by value, so the row does not refer to this test's local
  // variable.
  table->add(command("get_cursor_position").sync([unreachable] { return get_cursor_position(*unreachable); }));
  install_dispatcher(app, table);
  EXPECT_EQ(call(app, "get_cursor_position"), rejection_object(R"({"error_code":"unavailable"})"));
}

}  // namespace
}  // namespace velto::main
