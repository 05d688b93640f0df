// The capture family: a window's known pixels appear at its screen position, with MIT-SHM and with
// XGetImage alike, and a rectangle reaching off the screen reads black there instead of failing.
#include "platform/capture.h"

#include <gtest/gtest.h>

#include <png.h>

#include "platform/windows.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace velto::platform {
namespace {

using testing::XTestWindow;

// Each test puts a helper window with known colours on the display, asks for its rectangle in
// screen coordinates, captures an area derived from it and compares single pixels. Bgra holds one
// pixel in the byte order of the captured buffer, with a fourth byte of 0 in the expected values.
// pattern() supplies both the picture written to disk and the values expected back, so the two
// cannot drift apart.
struct Bgra {
  std::uint8_t b, g, r, a;
  friend bool operator==(const Bgra&, const Bgra&) = default;
};

// Rows are packed without padding: in a 64-wide image, (2, 1) starts at byte (64 + 2) * 4 = 264.
// Nothing checks bounds, so callers must keep x and y inside the image.
Bgra pixel(const Image& image, int x, int y) {
  const std::uint8_t* p = image.bgra.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// A 64x48 picture whose every pixel differs from its neighbours: r = x*4, g = y*5, b = (x+y)*2.
Bgra pattern(int x, int y) {
  // The largest values are 220, 235 and 252, at x = 63 and y = 47, so no channel wraps around.
  return {static_cast<std::uint8_t>((x + y) * 2), static_cast<std::uint8_t>(y * 5), static_cast<std::uint8_t>(x * 4), 0};
}

void write_pattern_png(const std::string& path) {
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      Bgra p = pattern(x, y);
      // PNG_FORMAT_RGB wants red first, the reverse of the Bgra order.
      rgb.insert(rgb.end(), {p.r, p.g, p.b});
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 64;
  image.height = 48;
  image.format = PNG_FORMAT_RGB;
  // A row stride of 0 lets libpng derive it from the width, which fits the tightly packed rows.
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr));
}

TEST(CaptureTest, ShowsTheWindowsPixelsAtItsPlace) {
  testing::TempDir dir;
  write_pattern_png(dir / "pattern.png");
  XTestWindow helper({.x = 600, .y = 300, .png = dir / "pattern.png"});
  ASSERT_TRUE(helper.ready());
  auto client = default_windows()->client_rect_on_screen(helper.window());
  ASSERT_TRUE(client);
  ASSERT_EQ(client->width(), 64);
  for (bool shared_memory : {true, false}) {
    auto image = capture_on_display("", shared_memory)->capture_screen(*client);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, 64);
    ASSERT_EQ(image->height, 48);
    ASSERT_EQ(image->bgra.size(), 64u * 48u * 4u);
    // Counting mismatches gives one failure message instead of up to 3072.
    int wrong = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) wrong += pixel(*image, x, y) != pattern(x, y);
    EXPECT_EQ(wrong, 0) << (shared_memory ? "MIT-SHM" : "XGetImage");
  }
}

TEST(CaptureTest, AWindowRectangleIncludesTheFrameAroundTheColour) {
  XTestWindow helper({.x = 300, .y = 200, .width = 120, .height = 90, .color = 0x3366cc});
  ASSERT_TRUE(helper.ready());
  auto windows = default_windows();
  auto outer = windows->window_rect(helper.window());
  auto client = windows->client_rect_on_screen(helper.window());
  ASSERT_TRUE(outer && client);
  auto image = default_capture()->capture_screen(*outer);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, outer->width());
  // The image starts at the outer corner, so this offset turns client coordinates into image
  // coordinates.
  int cx = client->left - outer->left, cy = client->top - outer->top;
  EXPECT_EQ(pixel(*image, cx, cy), (Bgra{0xcc, 0x66, 0x33, 0}));
  // (119, 89) is the last client pixel of the 120x90 window.
  EXPECT_EQ(pixel(*image, cx + 119, cy + 89), (Bgra{0xcc, 0x66, 0x33, 0}));
  EXPECT_NE(pixel(*image, cx - 1, cy), (Bgra{0xcc, 0x66, 0x33, 0}));  // the frame
}

TEST(CaptureTest, AnAreaReachingOffTheScreenIsBlackOutside) {
  XTestWindow helper({.x = 0, .y = 0, .width = 50, .height = 50, .color = 0xffffff});
  ASSERT_TRUE(helper.ready());
  auto client = default_windows()->client_rect_on_screen(helper.window());
  ASSERT_TRUE(client);
  // The client corner lands on image pixel (40, 40), so (45, 45) shows client pixel (5, 5), while
  // (0, 0) is off the screen if the frame is thinner than 40 pixels.
  Rect area{client->left - 40, client->top - 40, client->left + 10, client->top + 10};
  auto image = default_capture()->capture_screen(area);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 50);
  EXPECT_EQ(pixel(*image, 0, 0), (Bgra{0, 0, 0, 0}));                 // off the screen
  EXPECT_EQ(pixel(*image, 45, 45), (Bgra{0xff, 0xff, 0xff, 0}));      // the window
  auto beyond = default_capture()->capture_screen({1900, 1070, 1960, 1100});
  ASSERT_TRUE(beyond) << beyond.error();
  // This pixel is screen point (1959, 1099), so the test relies on a screen that ends before it.
  EXPECT_EQ(pixel(*beyond, 59, 29), (Bgra{0, 0, 0, 0}));
  auto nowhere = default_capture()->capture_screen({-100, -100, -50, -50});
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(nowhere->bgra, std::vector<std::uint8_t>(50 * 50 * 4, 0));
}

TEST(CaptureTest, AnEmptyAreaIsAnError) {
  auto empty = default_capture()->capture_screen({10, 10, 10, 20});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "capture area is empty");
  // A negative width (5 - 10) is refused just as the zero width above is.
  EXPECT_FALSE(default_capture()->capture_screen({10, 10, 5, 20}));
}

}  // namespace
}  // namespace velto::platform
