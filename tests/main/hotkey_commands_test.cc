// The hotkey commands as the pages call them: the stored registration failures, the function-key
// mode, and the mouse-move tick of the process's monitor.
#include <gtest/gtest.h>

#include "hotkey_actions/registration.h"
#include "main/call.h"
#include "main/command_table.h"

namespace velto::main {
namespace {

using testing::answer;
using testing::call;

// Calls the hotkey commands through the command table of an App of their own and compares each
// whole JSON reply. Registration failures are fed in with emit_register_failure, so no real key
// has to be refused; the command then empties that list, which makes the order of the calls part
// of what is checked.
class HotkeyCommandsTest : public ::testing::Test {
 protected:
  HotkeyCommandsTest() { install_command_table(app); }
  // Built before the constructor body, which installs the table into it.
  framework::App app{framework::AppOptions{"com.velto.test", {}}};
};

TEST_F(HotkeyCommandsTest, TakeHotkeyRegisterFailuresAnswersThemOnceOldestFirst) {
  EXPECT_EQ(call(app, "take_hotkey_register_failures"), answer("[]")) << "nothing registered yet";
  hotkey_actions::emit_register_failure(app, "F9", "Failed to register record hotkey: taken");
  hotkey_actions::emit_register_failure(app, "CTRL+MOUSE_X1", "Failed to install mouse hotkey listener");
  EXPECT_EQ(call(app, "take_hotkey_register_failures"),
            answer(R"([{"hotkey":"F9","reason":"Failed to register record hotkey: taken"},)"
                   R"({"hotkey":"CTRL+MOUSE_X1","reason":"Failed to install mouse hotkey listener"}])"));
  // The call above took both entries, so the repeat finds an empty list.
  EXPECT_EQ(call(app, "take_hotkey_register_failures"), answer("[]"));
  hotkey_actions::shutdown_hotkeys(app);
}

TEST_F(HotkeyCommandsTest, GetFunctionKeyModeLeavesTheFlagOpen) {
  EXPECT_EQ(call(app, "get_function_key_mode"), answer(R"({"platform":"linux","fKeysAreStandard":null})"));
}

TEST_F(HotkeyCommandsTest, GetMouseMoveTickStartsTheMonitorAndAnswersZeroBeforeAnyMoveByHand) {
  EXPECT_EQ(call(app, "get_mouse_move_tick"), answer(R"({"tick":0})"));
}

}  // namespace
}  // namespace velto::main
