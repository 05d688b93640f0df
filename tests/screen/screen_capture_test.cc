// Capturing real windows and the desktop: the pixels of a helper window showing a known picture land
// at the right offsets, opaque, in a private file; regions are checked against the window; failures
// give their texts.
#include "screen/screen_capture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "matcher/image.h"
#include "support/eventually.h"
#include "platform/windows.h"
#include "screen/capture_folder.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace velto::screen {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::XTestWindow;

// Red in picture_rgb is x itself and green is twice y, so a width above 256 or a height above 128
// would make them wrap, and two distant places of the picture could then look alike.
constexpr int kPictureWidth = 200;
constexpr int kPictureHeight = 120;

// Every pixel of the picture differs from its neighbours, so an offset error of one shows.
std::array<std::uint8_t, 3> picture_rgb(int x, int y) {
  // Only the third channel wraps: pixel (73, 67) gives red 73, green 134 and blue 140 * 3 = 420,
  // stored as 164.
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y * 2), static_cast<std::uint8_t>((x + y) * 3)};
}

// Hands the path back so that the call can stand inside the helper window's options. A failed
// write is an EXPECT, since ASSERT cannot return from a function that has a result.
fs::path write_picture(const fs::path& path) {
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < kPictureHeight; ++y) {
    for (int x = 0; x < kPictureWidth; ++x) {
      auto p = picture_rgb(x, y);
      rgb.insert(rgb.end(), p.begin(), p.end());
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kPictureWidth;
  image.height = kPictureHeight;
  image.format = PNG_FORMAT_RGB;
  EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr));
  return path;
}

// Pixels as read back from a file, four bytes each, rows from the top without padding. The sizes
// stay 0 when the file could not be opened as a PNG.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::array<std::uint8_t, 4> at(int x, int y) const {
    // No bounds check here, so tests assert the size first. In a 64 by 48 image, (63, 47) starts
    // at byte (47 * 64 + 63) * 4 = 12284, the last pixel of 12288 bytes.
    std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};

Decoded decode(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Decoded out;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  // Looked at before the next line overwrites it: libpng converts to whatever format is asked for,
  // so a file without alpha would otherwise pass unnoticed.
  EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGBA)) << "captures are written as RGBA";
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr);
  out.width = image.width;
  out.height = image.height;
  return out;
}

std::array<std::uint8_t, 4> opaque(std::array<std::uint8_t, 3> rgb) { return {rgb[0], rgb[1], rgb[2], 255}; }

// Gives each test a private runtime folder and a helper window in front showing the picture, with
// both of its rectangles measured. Tests derive their expected offsets from those rectangles, so
// they do not depend on the frame size of the window manager.
class ScreenCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before anything is captured, so that the captures folder is made under this test's own
    // directory, where the tests look for it.
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    helper.emplace(testing::XTestWindowOptions{.klass = "CaptureHelper", .x = 300, .y = 250,
                                               .png = write_picture(runtime / "picture.png").string()});
    ASSERT_TRUE(helper->ready());
    auto windows = platform::default_windows();
    windows->set_foreground_window(helper->window());
    // The window manager restacks in its own time, so the request alone is not enough. The desktop
    // test reads the screen itself and would get the pixels of whatever still covered the helper.
    ASSERT_TRUE(testing::eventually([&] {
      auto order = windows->enum_windows();
      return !order.empty() && order.front() == helper->window();
    }));
    auto outer = windows->window_rect(helper->window());
    auto client = windows->client_rect_on_screen(helper->window());
    ASSERT_TRUE(outer && client);
    window = *outer;
    client_rect = *client;
    target.hwnd = helper->window();
    target.pid = static_cast<std::uint32_t>(helper->pid());
  }
  // The environment belongs to the whole process and the folder is about to be deleted, so the
  // variable must not go on naming it.
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

  // The client area's offset inside the window rectangle (the frame's left and top).
  int dx() const { return client_rect.left - window.left; }
  int dy() const { return client_rect.top - window.top; }

  // Declared before the helper and therefore destroyed after it: the folder with the picture
  // outlasts the window that shows it.
  TempDir runtime;
  std::optional<XTestWindow> helper;
  // Both in screen coordinates: the outer rectangle with the frame, and the area inside it where
  // the picture is drawn from its top left pixel.
  platform::Rect window, client_rect;
  CaptureTarget target;
};

TEST_F(ScreenCaptureTest, AWholeWindowCaptureHoldsThePictureBehindTheFrame) {
  auto capture = capture_to_png(target, std::nullopt);
  ASSERT_TRUE(capture) << capture.error().text;
  EXPECT_EQ(capture->status, "normal");
  // The window rectangle is given in screen coordinates but the region relative to that window, so
  // a whole capture has region origin 0, 0 wherever the window stands.
  EXPECT_EQ(capture->window_rect, (WindowRect{window.left, window.top, window.width(), window.height()}));
  EXPECT_EQ(capture->region, (CaptureArea{0, 0, window.width(), window.height()}));
  EXPECT_EQ(capture->width, static_cast<std::uint32_t>(window.width()));
  EXPECT_EQ(fs::path(capture->path).parent_path(), runtime / "velto" / "captures");
  struct stat info {};
  ASSERT_EQ(stat(capture->path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Decoded image = decode(capture->path);
  ASSERT_EQ(image.width, capture->width);
  ASSERT_EQ(image.height, capture->height);
  // The two neighbours of the origin tell a shift along x from one along y, and the last pixel
  // shows a picture that was scaled or cut short.
  for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {57, 33}, {kPictureWidth - 1, kPictureHeight - 1}}) {
    EXPECT_EQ(image.at(dx() + x, dy() + y), opaque(picture_rgb(x, y))) << x << "," << y;
  }
  // Starts at the first alpha byte and steps a pixel at a time, frame included. ASSERT stops at
  // the first bad pixel rather than reporting thousands.
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) ASSERT_EQ(image.rgba[i], 255) << "pixel " << i / 4;
}

TEST_F(ScreenCaptureTest, ARegionIsCutRelativeToTheWindowRectangle) {
  // Adding dx() and dy() steps over the frame, so this region begins at picture pixel (10, 20) and
  // its last pixel is (10 + 63, 20 + 47) = (73, 67).
  CaptureArea region{dx() + 10, dy() + 20, 64, 48};
  auto capture = capture_to_png(target, region);
  ASSERT_TRUE(capture) << capture.error().text;
  EXPECT_EQ(capture->region, region);
  Decoded image = decode(capture->path);
  ASSERT_EQ(image.width, 64u);
  ASSERT_EQ(image.height, 48u);
  EXPECT_EQ(image.at(0, 0), opaque(picture_rgb(10, 20)));
  EXPECT_EQ(image.at(63, 47), opaque(picture_rgb(73, 67)));
  // The whole window and the region that is the whole window hash alike.
  auto whole = capture_to_png(target, std::nullopt);
  auto same = capture_to_png(target, CaptureArea{0, 0, window.width(), window.height()});
  ASSERT_TRUE(whole && same);
  // Only the name from its fifteenth character on is compared: capture_file_name also takes a time
  // in milliseconds, which two captures in a row need not share.
  EXPECT_EQ(fs::path(whole->path).filename().string().substr(14), fs::path(same->path).filename().string().substr(14));
}

// A tracking tick's capture: no file is written, the matcher's readers given the look get the pixels
// under the reported path while it lives, and a look lets go of only its own captures.
TEST_F(ScreenCaptureTest, ACaptureHeldInMemoryIsReadUnderItsPathUntilItsScopeEnds) {
  // Same byte layout as Decoded::at, but for the image type that the matcher returns.
  const auto pixel = [](const matcher::RgbaImage& image, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return std::array<std::uint8_t, 4>{image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
  };
  // Kept outside the scopes so that the paths can be looked up again after the looks that held
  // their pixels are gone.
  std::string outer_path, inner_path;
  {
    LookCaptures outer(LookCaptures::Files::none);
    auto capture = capture_to_png(target, CaptureArea{dx() + 10, dy() + 20, 64, 48}, &outer);
    ASSERT_TRUE(capture) << capture.error().text;
    outer_path = capture->path;
    EXPECT_EQ(fs::path(outer_path).parent_path(), runtime / "velto" / "captures");
    // The path lies in the captures folder like that of a written capture, but here it is only a
    // key to the pixels in memory.
    EXPECT_FALSE(fs::exists(outer_path));
    EXPECT_EQ(capture->status, "normal");
    EXPECT_EQ(capture->width, 64u);
    {
      // Lives and ends while the outer look still holds a capture, so the checks after this block
      // show that ending one look leaves the other's pixels alone.
      LookCaptures inner(LookCaptures::Files::none);
      auto second = capture_to_png(target, CaptureArea{dx(), dy(), 8, 8}, &inner);
      ASSERT_TRUE(second) << second.error().text;
      inner_path = second->path;
      EXPECT_TRUE(matcher::decode_rgba(inner_path, {&inner.images()}));
      EXPECT_FALSE(fs::exists(inner_path));
    }
    EXPECT_FALSE(matcher::decode_rgba(inner_path, {&outer.images()})) << "released with the inner look";
    auto image = matcher::decode_rgba(outer_path, {&outer.images()});
    ASSERT_TRUE(image) << image.error().cause;
    ASSERT_EQ(image->width, 64u);
    ASSERT_EQ(image->height, 48u);
    EXPECT_EQ(pixel(*image, 0, 0), opaque(picture_rgb(10, 20)));
    EXPECT_EQ(pixel(*image, 63, 47), opaque(picture_rgb(73, 67)));
  }
  // Neither a look nor a file can supply the pixels now, so the path that worked inside the scope
  // must fail.
  EXPECT_FALSE(matcher::decode_rgba(outer_path));
  // Without a look captures are files again.
  auto written = capture_to_png(target, CaptureArea{dx(), dy(), 8, 8});
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_TRUE(fs::exists(written->path));
}

TEST_F(ScreenCaptureTest, ACaptureWrittenBesideIsReadUnderItsPathAtOnceAndIsACompleteFileOnceWaitedFor) {
  const auto pixel = [](const matcher::RgbaImage& image, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return std::array<std::uint8_t, 4>{image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
  };
  LookCaptures beside(LookCaptures::Files::beside);
  auto capture = capture_to_png(target, CaptureArea{dx() + 10, dy() + 20, 64, 48}, &beside);
  ASSERT_TRUE(capture) << capture.error().text;
  EXPECT_EQ(capture->status, "normal");
  // Whether or not its file is there yet, the path gives the pixels.
  auto image = matcher::decode_rgba(capture->path, {&beside.images()});
  ASSERT_TRUE(image) << image.error().cause;
  EXPECT_EQ(pixel(*image, 0, 0), opaque(picture_rgb(10, 20)));
  EXPECT_EQ(pixel(*image, 63, 47), opaque(picture_rgb(73, 67)));

  // The file may be unfinished or absent until this returns; checks on the disk have to come after
  // it, while the lookup above deliberately comes before.
  auto waited = beside.wait();
  ASSERT_TRUE(waited) << waited.error().text;
  struct stat info {};
  ASSERT_EQ(stat(capture->path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  Decoded file = decode(capture->path);
  ASSERT_EQ(file.width, 64u);
  ASSERT_EQ(file.height, 48u);
  EXPECT_EQ(file.at(0, 0), opaque(picture_rgb(10, 20)));
  EXPECT_EQ(file.at(63, 47), opaque(picture_rgb(73, 67)));
  // No look is passed this time, so the pixels come from the disk, and they are compared with
  // those taken from memory before the wait.
  EXPECT_EQ(matcher::decode_rgba(capture->path)->pixels, image->pixels) << "the file holds what was searched";
}

TEST_F(ScreenCaptureTest, AWriteBesideThatFailsIsReportedByTheWaitAndLeavesNoPicture) {
  // Makes the folder while descriptors are still free, so that the later failure is that of
  // creating the picture's file and not of preparing its folder.
  ASSERT_TRUE(capture_dir());
  // No file descriptor left to open: the capture itself needs none, its file does. The table is
  // filled up to a limit a little above what is open now.
  rlimit limits{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limits), 0);
  // Counts the entries of the process's descriptor list, which include the one opened for the
  // listing itself. With 40 entries the limit below becomes 56.
  const auto open_now =
      static_cast<rlim_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
  std::optional<std::expected<ScreenCapture, CaptureError>> capture;
  std::expected<void, CaptureError> waited;
  // Starts as true so that the final check passes only if the lookup really ran and found nothing.
  bool held_after_failure = true;
  {
    LookCaptures beside(LookCaptures::Files::beside);
    rlimit tight = limits;
    // Only the soft limit is lowered; the hard limit stays, which is what lets an ordinary process
    // raise the soft one again afterwards.
    tight.rlim_cur = open_now + 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> filler;
    // Opens until the first refusal, which leaves no number below the limit free.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    capture = capture_to_png(target, CaptureArea{dx(), dy(), 32, 32}, &beside);
    // Must finish before the fillers are closed: a descriptor freed too early could let the write
    // succeed. No assertion stands between the filling and the closing either, because its early
    // return would leave the process unable to open files.
    waited = beside.wait();
    for (int fd : filler) ::close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limits), 0);
    // Looked up while the look still lives, since afterwards the pixels would be gone in any case
    // and the check would prove nothing.
    if (*capture) held_after_failure = matcher::decode_rgba((*capture)->path, {&beside.images()}).has_value();
  }
  // The capture itself counts as a success although its file was never made; callers learn of the
  // failed write from wait() alone.
  ASSERT_TRUE(*capture) << (*capture).error().text;
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind, CaptureError::Kind::failed);
  EXPECT_TRUE(waited.error().text.starts_with("Failed to encode image: cannot create a file in ")) << waited.error().text;
  EXPECT_FALSE(fs::exists((*capture)->path));
  EXPECT_FALSE(held_after_failure) << "the pixels were held only until the write failed";
  EXPECT_FALSE(matcher::decode_rgba((*capture)->path));
}

TEST_F(ScreenCaptureTest, TheDesktopIsCapturedAsTheScreen) {
  CaptureTarget desktop;
  desktop.hwnd = desktop_window();
  // For the desktop a region is in screen coordinates, so the client rectangle is used directly,
  // without taking the window's origin off. The last pixel is picture pixel (5 + 29, 7 + 19) =
  // (34, 26).
  auto capture = capture_to_png(desktop, CaptureArea{client_rect.left + 5, client_rect.top + 7, 30, 20});
  ASSERT_TRUE(capture) << capture.error().text;
  // Ties the test to a screen of exactly this size.
  EXPECT_EQ(capture->window_rect, (WindowRect{0, 0, 1920, 1080}));
  Decoded image = decode(capture->path);
  ASSERT_EQ(image.width, 30u);
  EXPECT_EQ(image.at(0, 0), opaque(picture_rgb(5, 7)));
  EXPECT_EQ(image.at(29, 19), opaque(picture_rgb(34, 26)));
}

TEST_F(ScreenCaptureTest, RegionsAreCheckedAgainstTheWindow) {
  const int w = window.width(), h = window.height();
  // The rows sit on either side of each limit: w - 10 + 10 is w and fits, w - 10 + 11 is one too
  // many. In the overflow row 1 + 0x7fffffff does not fit a signed 32-bit int, so a wrapped sum
  // would look small. The row starting at w + 1 shows that the bounds are judged before the empty
  // size.
  struct Case {
    CaptureArea region;
    const char* expected;  // nullptr: accepted
    const char* why;
  } cases[] = {
      {{0, 0, w, h}, nullptr, "the whole window"},
      {{w - 10, h - 10, 10, 10}, nullptr, "touching the right and bottom edges"},
      {{w - 10, 0, 11, 10}, "REGION_OOB", "one pixel past the right edge"},
      {{0, h - 10, 10, 11}, "REGION_OOB", "one pixel past the bottom edge"},
      {{-1, 0, 10, 10}, "REGION_OOB", "negative x"},
      {{0, -1, 10, 10}, "REGION_OOB", "negative y"},
      {{w + 1, 0, 0, 0}, "REGION_OOB", "starting past the window"},
      {{1, 0, 0x7fffffff, 10}, "REGION_OOB", "a width that overflows"},
      {{10, 10, 0, 50}, "CreateDIBSection failed", "an empty width passes the bounds but makes no bitmap"},
      {{10, 10, -5, 5}, "CreateDIBSection failed", "a negative width wraps inside the bounds"},
  };
  for (const auto& c : cases) {
    auto capture = capture_to_png(target, c.region);
    if (c.expected == nullptr) {
      // The error is read only when the check fails, because gtest evaluates the streamed message
      // just then; on success there is no error to read.
      EXPECT_TRUE(capture) << c.why << ": " << capture.error().text;
    } else {
      ASSERT_FALSE(capture) << c.why;
      EXPECT_EQ(capture.error().text, c.expected) << c.why;
      // Callers act on the kind, never on the text.
      EXPECT_EQ(capture.error().kind == CaptureError::Kind::out_of_bounds, c.expected == kRegionOutOfBounds) << c.why;
    }
  }
}

TEST_F(ScreenCaptureTest, AWindowThatCannotBeMeasuredFails) {
  CaptureTarget no_handle;
  EXPECT_EQ(capture_to_png(no_handle, std::nullopt).error(),
            (CaptureError{CaptureError::Kind::window, "CAPTURE_FAILED: GetWindowRect"}));
  // A handle that did belong to a window, unlike the empty one above; both must end in the same
  // text.
  std::uint64_t closed = 0;
  {
    XTestWindow gone;
    ASSERT_TRUE(gone.ready());
    closed = gone.window();
  }
  CaptureTarget stale;
  stale.hwnd = closed;
  // The X server may take a moment to drop the window after its owner is gone, and a capture
  // before that could still succeed.
  ASSERT_TRUE(testing::eventually([&] { return !platform::default_windows()->is_window(closed); }));
  EXPECT_EQ(capture_to_png(stale, std::nullopt).error().text, "CAPTURE_FAILED: GetWindowRect");
  EXPECT_EQ(capture_window_rect(0).error(), "CAPTURE_FAILED: GetWindowRect");
}

TEST_F(ScreenCaptureTest, ANewCaptureDeletesCapturesOlderThanAnHour) {
  auto dir = capture_dir();
  ASSERT_TRUE(dir);
  // Both files are written just now, so only the time in their names sets them apart: this one is
  // a minute past the age limit, the other one minute old.
  fs::path old = *dir / capture_file_name(unix_ms_now() - kCaptureMaxAgeMs - 60000, "abc");
  fs::path young = *dir / capture_file_name(unix_ms_now() - 60000, "abd");
  std::ofstream(old) << "old";
  std::ofstream(young) << "young";
  ASSERT_TRUE(capture_to_png(target, CaptureArea{0, 0, 8, 8}));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(young));
}

TEST_F(ScreenCaptureTest, AnUnusableCaptureFolderFailsTheCapture) {
  fs::create_directory(runtime / "velto");
  // Set explicitly because the mode that create_directory gives depends on the umask. Access for
  // the group is what makes the folder unusable for captures.
  fs::permissions(runtime / "velto", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(capture_to_png(target, std::nullopt).error(),
            (CaptureError{CaptureError::Kind::failed, "Failed to create captures directory"}));
}

}  // namespace
}  // namespace velto::screen
