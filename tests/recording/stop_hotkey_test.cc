// The start/stop hotkey text as the recorder decodes it, to keep that key out of a recording.
#include <gtest/gtest.h>

#include "recording/recorder.h"

namespace velto::recording {
namespace {

hotkey::HotkeySpec Spec(std::uint32_t vk, bool ctrl = false, bool alt = false, bool shift = false, bool super = false) {
  return {vk, ctrl, alt, shift, super};
}

TEST(StopHotkeyTest, DecodesTheStartStopHotkeyText) {
  struct Case {
    const char* text;
    std::optional<hotkey::HotkeySpec> spec;
  } cases[] = {
      {"F8", Spec(119)},
      {" ctrl + f8 ", Spec(119, true)},
      {"F8+FOO", std::nullopt},
      {"F25", std::nullopt},
      {"F0", std::nullopt},
      {"F08", Spec(119)},
      {"FOO+F8", Spec(119)},
      {"F+5", Spec(0x35)},
      {"a", Spec(0x41)},
      {"CTRL", std::nullopt},
      {"", std::nullopt},
      {"win+alt+shift+F24", Spec(135, false, true, true, true)},
      {"Control+Escape", Spec(27, true)},
      {"SPACEBAR", Spec(32)},
      {"BACKSPACE", Spec(8)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stop_hotkey(c.text), c.spec) << c.text;
}

}  // namespace
}  // namespace velto::recording
