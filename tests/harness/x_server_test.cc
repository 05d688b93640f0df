// Proves the X harness that scripts/test starts: a display is reachable, it has the screen size the
// X tests assume, and an EWMH window manager runs on it (activation and placement depend on one).
#include <gtest/gtest.h>

#include <memory>

// Xlib defines None, Bool and Status as macros, which break gtest's headers: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

TEST(XServerTest, OpensTheTestDisplayAtFullHdSize) {
  DisplayPtr display(XOpenDisplay(nullptr));
  ASSERT_NE(display, nullptr) << "no X server on DISPLAY; run the tests through scripts/test";
  Screen* screen = DefaultScreenOfDisplay(display.get());
  EXPECT_EQ(WidthOfScreen(screen), 1920);
  EXPECT_EQ(HeightOfScreen(screen), 1080);
  EXPECT_EQ(DefaultDepthOfScreen(screen), 24);
}

TEST(XServerTest, AnEwmhWindowManagerIsRunning) {
  DisplayPtr display(XOpenDisplay(nullptr));
  ASSERT_NE(display, nullptr);
  Atom check = XInternAtom(display.get(), "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), check, 0, 1, False,
                                  XA_WINDOW, &type, &format, &count, &after, &data);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(type, XA_WINDOW);
  EXPECT_EQ(count, 1u);
  if (data != nullptr) XFree(data);
}

}  // namespace
