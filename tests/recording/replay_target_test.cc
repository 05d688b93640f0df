// The selectors that find a replayed event's window, and the `window` argument the tools get for them.
#include "recording/replay_target.h"

#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

namespace velto::recording::replay {
namespace {

using nlohmann::json;

TEST(ReplaySelectorTest, SelectorsNameTheKnownPartsOfAWindow) {
  RecordingReplayRequest request;
  EventWindowInfo info;
  info.pid = 42;
  info.title = "Notes";
  EXPECT_EQ(target_selector(std::nullopt, request), std::nullopt);
  auto from_info = target_selector(info, request);
  ASSERT_TRUE(from_info);
  // The pid is also kept as the cached one, while a part the event lacks stays unset, or empty for
  // the exe.
  EXPECT_EQ(*from_info, (WindowGuardSpec{.hwnd = std::nullopt, .pid = 42, .exe = "", .class_name = std::nullopt,
                                         .title = "Notes", .cache_hwnd = std::nullopt, .cache_pid = 42}));
  // Unset parts are left out of the argument instead of being sent as null.
  EXPECT_EQ(window_selector(*from_info), (json{{"pid", 42}, {"title", "Notes"}}));
  request.target_hwnd = 7;
  EXPECT_EQ(target_selector(std::nullopt, request), std::nullopt) << "a target needs both hwnd and pid";
  request.target_pid = 8;
  EXPECT_EQ(window_selector(*target_selector(std::nullopt, request)), (json{{"hwnd", 7}, {"pid", 8}}));

  WindowGuardSpec blank;
  blank.exe = "   ";
  // An exe of blanks counts as no exe, so nothing is left to search by and there is no selector.
  EXPECT_EQ(window_selector(blank), std::nullopt);
  blank.class_name = "  Notepad ";
  blank.title = " ";
  EXPECT_EQ(window_selector(blank), (json{{"class", "Notepad"}}));
  // The class is trimmed on its way out but the exe keeps its leading blank, so whoever fills in
  // the exe has to trim it first.
  blank.exe = " notes.exe";
  EXPECT_EQ(window_selector(blank), (json{{"class", "Notepad"}, {"exe", " notes.exe"}}));
  EXPECT_EQ(event_window_selector(EventWindowInfo{}), std::nullopt);
}

}  // namespace
}  // namespace velto::recording::replay
