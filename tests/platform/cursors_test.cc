// System cursors on a private server: a replaced standard cursor shows the given picture in every
// window that uses it, other cursors keep their look, and restoring (now, or at the next start
// after a process died mid-replacement) brings the theme's look back.
#include "platform/cursors.h"

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/bare_x_server.h"

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

namespace velto::platform {
namespace {

using testing::eventually;

constexpr std::uint32_t kGreen = 0xFF3CA657;

CursorImage solid_square() {
  CursorImage image{28, 28, 16, 16, std::vector<std::uint32_t>(28 * 28, kGreen)};
  image.argb[0] = 0;  // a transparent corner
  return image;
}

struct Shown {
  int width = 0, height = 0, hot_x = 0, hot_y = 0;
  std::uint32_t centre = 0, corner = 0;
  bool operator==(const Shown&) const = default;
};

// A window under the pointer whose cursor is named like a toolkit names it.
class CursorWindow {
 public:
  CursorWindow(const std::string& display_name, unsigned shape, const char* name)
      : display_(XOpenDisplay(display_name.c_str())) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 200, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect, &attributes);
    Cursor cursor = XCreateFontCursor(display_, shape);
    XFixesSetCursorName(display_, cursor, name);
    XDefineCursor(display_, window_, cursor);
    XMapWindow(display_, window_);
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 100, 100);
    XSync(display_, False);
  }
  ~CursorWindow() { XCloseDisplay(display_); }

  Shown shown() {
    XFixesCursorImage* image = XFixesGetCursorImage(display_);
    Shown s{image->width, image->height, image->xhot, image->yhot,
            static_cast<std::uint32_t>(image->pixels[(image->height / 2) * image->width + image->width / 2]),
            static_cast<std::uint32_t>(image->pixels[0])};
    XFree(image);
    return s;
  }

 private:
  Display* display_;
  Window window_;
};

const Shown kPickCursor{28, 28, 16, 16, kGreen, 0};

TEST(SystemCursorsTest, ReplacesTheChosenCursorsAndRestoresThem) {
  testing::BareXServer server;
  ASSERT_FALSE(server.display().empty());
  CursorWindow text_window(server.display(), XC_xterm, "xterm");
  Shown theme = text_window.shown();
  ASSERT_NE(theme, kPickCursor);
  auto cursors = system_cursors_on_display(server.display());

  const std::uint32_t arrow_only[] = {kCursorNormal};
  ASSERT_TRUE(cursors->replace(solid_square(), arrow_only));
  EXPECT_EQ(text_window.shown(), theme) << "the I-beam was not asked for";

  const std::uint32_t all[] = {kCursorNormal, kCursorCross, kCursorIBeam, kCursorHand};
  ASSERT_TRUE(cursors->replace(solid_square(), all));
  EXPECT_TRUE(eventually([&] { return text_window.shown() == kPickCursor; }));

  cursors->restore();
  EXPECT_TRUE(eventually([&] { return text_window.shown() == theme; }));
  EXPECT_FALSE(cursors->restore_left_over()) << "nothing is left over after a restore";
  cursors->restore();  // harmless twice
}

TEST(SystemCursorsTest, TheNextStartRestoresWhatADeadProcessLeft) {
  testing::BareXServer server;
  ASSERT_FALSE(server.display().empty());
  CursorWindow hand_window(server.display(), XC_hand2, "hand2");
  Shown theme = hand_window.shown();
  {
    const std::uint32_t hand[] = {kCursorHand};
    ASSERT_TRUE(system_cursors_on_display(server.display())->replace(solid_square(), hand));
  }
  ASSERT_TRUE(eventually([&] { return hand_window.shown() == kPickCursor; }));
  // A new object stands for the next start: it knows only what the display remembers.
  auto next_start = system_cursors_on_display(server.display());
  EXPECT_TRUE(next_start->restore_left_over());
  EXPECT_TRUE(eventually([&] { return hand_window.shown() == theme; }));
  EXPECT_FALSE(next_start->restore_left_over());
}

TEST(SystemCursorsTest, RefusesAMalformedImage) {
  auto cursors = default_system_cursors();
  const std::uint32_t arrow[] = {kCursorNormal};
  CursorImage short_pixels{28, 28, 0, 0, std::vector<std::uint32_t>(10)};
  auto result = cursors->replace(short_pixels, arrow);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cursor image is malformed");
}

}  // namespace
}  // namespace velto::platform
