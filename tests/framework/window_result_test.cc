// The report of a window call whose caller goes on: a failure is one line naming the call and its
// cause under the caller's prefix; a success prints nothing.
#include "framework/window_result.h"

#include <gtest/gtest.h>

namespace velto::framework {
namespace {

// What report_window_failure printed to standard error.
template <class T>
std::string printed(std::string_view prefix, std::string_view call, const std::expected<T, std::string>& result) {
  ::testing::internal::CaptureStderr();
  report_window_failure(prefix, call, result);
  return ::testing::internal::GetCapturedStderr();
}

TEST(WindowResultTest, AFailureIsOneLineWithItsCallAndCause) {
  EXPECT_EQ(printed("[FxOverlay]", "set_focusable", WindowResult(std::unexpected("window is gone"))),
            "[FxOverlay] set_focusable failed: window is gone\n");
  EXPECT_EQ(printed("[hotkey]", "is_visible", std::expected<bool, std::string>(std::unexpected("no display"))),
            "[hotkey] is_visible failed: no display\n")
      << "a call that answers a value reports the same way";
  EXPECT_EQ(printed("[Backend]", "set_title", WindowResult(std::unexpected("bad %s %n text"))),
            "[Backend] set_title failed: bad %s %n text\n")
      << "the cause is written as it is, never read as a format";
}

TEST(WindowResultTest, ASuccessPrintsNothing) {
  EXPECT_EQ(printed("[Backend]", "show", WindowResult()), "");
  EXPECT_EQ(printed("[Backend]", "is_visible", std::expected<bool, std::string>(false)), "")
      << "a false answer is a success";
}

}  // namespace
}  // namespace velto::framework
