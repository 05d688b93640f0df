// The repaint watch on a real X server, with and without a compositing manager: once a window is
// unmapped, the watch over its place answers after the screen there no longer shows it; drawing
// elsewhere does not count.
#include "platform/repaint.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <optional>

#include "e2e/compositor.h"
#include "support/eventually.h"
#include "platform/capture.h"

namespace velto::platform {
namespace {

constexpr std::uint32_t kRed = 0xff0000;
constexpr std::chrono::seconds kDrawn{10};  // only ends a test whose screen is never drawn again

// A plain window of one colour, mapped and drawn (the server fills its background) on return.
class ColourWindow {
 public:
  ColourWindow(::Display* display, Rect at) : display_(display) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = kRed;
    attributes.override_redirect = True;
    window_ = XCreateWindow(display, DefaultRootWindow(display), at.left, at.top, at.width(), at.height(), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    XMapWindow(display, window_);
    XSync(display, False);
  }
  ~ColourWindow() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }
  void unmap() {
    XUnmapWindow(display_, window_);
    XSync(display_, False);
  }

 private:
  ::Display* display_;
  ::Window window_;
};

// The share of the area's pixels that show the window's colour.
double red_share(Rect area) {
  auto image = default_capture()->capture_screen(area);
  if (!image) return -1;
  std::size_t red = 0;
  for (std::size_t i = 0; i + 3 < image->bgra.size(); i += 4) {
    red += image->bgra[i] == 0 && image->bgra[i + 1] == 0 && image->bgra[i + 2] == 0xff;
  }
  return static_cast<double>(red) / (image->bgra.size() / 4);
}

class RepaintTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    if (GetParam()) {
      compositor_.emplace(display_);
      ASSERT_TRUE(compositor_->running());
    }
  }
  void TearDown() override {
    compositor_.reset();
    if (display_) XCloseDisplay(display_);
  }

  ::Display* display_ = nullptr;
  std::optional<testing::Compositor> compositor_;
};

TEST_P(RepaintTest, AnUnmappedWindowIsGoneFromTheScreenOnceTheWatchAnswers) {
  const Rect place{200, 150, 520, 390};
  ColourWindow window(display_, place);
  // The window is on the screen before it goes (a compositing manager draws it in its own time).
  const Rect middle{300, 220, 420, 320};
  ASSERT_TRUE(testing::eventually([&] { return red_share(middle) == 1; }, kDrawn));

  auto watch = watch_repaint(middle);
  ASSERT_TRUE(watch) << watch.error();
  window.unmap();
  EXPECT_TRUE((*watch)->wait(kDrawn));
  EXPECT_EQ(red_share(middle), 0);
}

TEST_P(RepaintTest, DrawingOutsideTheAreaIsNotItsRepaint) {
  ColourWindow elsewhere(display_, {1200, 600, 1400, 800});
  auto watch = watch_repaint({100, 100, 300, 300});
  ASSERT_TRUE(watch) << watch.error();
  elsewhere.unmap();
  EXPECT_FALSE((*watch)->wait(std::chrono::milliseconds(100)));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutACompositor, RepaintTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Composited" : "Plain"; });

}  // namespace
}  // namespace velto::platform
