// The helper window in front, as the X tests that send input into it need first: bringing a window
// to the front, and the fixture set-up those tests share (window up, in front, its client rectangle
// read, and what it reported so far read away).
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "platform/windows.h"
#include "support/eventually.h"
#include "support/x_test_window.h"

namespace velto::testing {

// Asks for `window` to become the foreground window and waits until the window manager has done
// it. False when the request fails or the window does not come to the front in time.
inline bool bring_to_front(platform::Windows& windows, platform::Hwnd window) {
  return windows.set_foreground_window(window) && eventually([&] { return windows.foreground_window() == window; });
}

// A test whose input goes into `helper_`: by the end of SetUp the window is up, in front and has
// the keyboard focus, `client_` is its client rectangle on the screen and no earlier event of it is
// left unread. A subclass that adds to SetUp calls this one first and returns when it failed.
class FrontWindowTest : public ::testing::Test {
 protected:
  explicit FrontWindowTest(XTestWindowOptions options) : helper_(std::move(options)) {}

  void SetUp() override {
    ASSERT_TRUE(helper_.ready());
    ASSERT_TRUE(bring_to_front(*windows_, helper_.window()));
    // The window manager names the window active before the server has given it the keyboard:
    // keys sent in between go to the window that had it.
    ASSERT_TRUE(helper_.wait_for_event("focus_in")) << "the window came to the front without the keyboard";
    auto client = windows_->client_rect_on_screen(helper_.window());
    ASSERT_TRUE(client);
    client_ = *client;
    helper_.drain();
  }

  std::shared_ptr<platform::Windows> windows_ = platform::default_windows();
  XTestWindow helper_;
  platform::Rect client_;
};

}  // namespace velto::testing
