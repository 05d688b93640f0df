// The picker's answer built from the real desktop: a press (sent through the scripted hook) over a
// helper window answers that window's selector, the point relative to its client area, the monitor,
// and a snapshot that shows the window's pixels around the press.
#include "picker/picker.h"

#include <gtest/gtest.h>

#include <future>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "matcher/test_images.h"
#include "picker/pick_fakes.h"
#include "platform/windows.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"
#include "support/eventually.h"

namespace velto::picker {
namespace {

using namespace std::chrono_literals;

using velto::testing::eventually;

// The press is scripted and the cursors are faked, while the window lookup, coordinates and
// snapshot come from default_pick_screen(). Each round runs pick() on a second thread, waits for
// the hook, sends one press and collects the answer from the future. One picker and one helper
// window serve both rounds, so the second also shows that a finished pick leaves the picker
// usable.
TEST(PickerOnScreenTest, AnswersTheWindowTheMonitorAndASnapshotOfThePress) {
  velto::testing::TempDir dir;
  const cv::Mat picture = velto::testing::textured_image(160, 120, CV_8UC3, 31);
  velto::testing::XTestWindow helper({.klass = "PickTarget", .x = 400, .y = 300,
                                      .png = velto::testing::write_png(dir / "shown.png", picture)});
  ASSERT_TRUE(helper.ready());
  auto client = platform::default_windows()->client_rect_on_screen(helper.window());
  ASSERT_TRUE(client);

  auto hooks = std::make_shared<testing::FakeHooks>();
  auto cursors = std::make_shared<testing::FakeCursors>();
  Picker picker(hooks, cursors, default_pick_screen());
  const platform::Point press{client->left + 70, client->top + 50};

  for (bool anchored : {true, false}) {
    auto pick = std::async(std::launch::async, [&] { return picker.pick(anchored, true); });
    // pick() starts the hook on its own thread, so the press has to wait until the hook is
    // running.
    ASSERT_TRUE(eventually([&] { return hooks->running(); }));
    hooks->send(kWmLButtonDown, press.x, press.y);
    auto result = pick.get();
    ASSERT_TRUE(result) << result.error();

    ASSERT_TRUE(result->window_guard);
    EXPECT_EQ(result->window_guard->hwnd, helper.window());
    EXPECT_EQ(result->window_guard->pid, static_cast<std::uint32_t>(helper.pid()));
    EXPECT_EQ(result->window_guard->class_name, "PickTarget");
    EXPECT_EQ(result->screen_x, press.x);
    EXPECT_EQ(result->screen_y, press.y);
    if (anchored) {
      EXPECT_EQ(result->x, 70);
      EXPECT_EQ(result->y, 50);
      // A window-relative point needs no monitor facts, so the metadata keeps its defaults.
      EXPECT_EQ(result->target_meta, config::TargetMeta{});
    } else {
      EXPECT_EQ(result->x, press.x);
      EXPECT_TRUE(result->target_meta.device.has_value());
      EXPECT_EQ(result->target_meta.coord_space, config::CoordSpace::physical);
    }

    ASSERT_TRUE(result->image_ref && result->image_origin);
    // The 64x64 snapshot has the press at its pixel (32, 32), hence the origin 32 left of and
    // above it.
    EXPECT_EQ(*result->image_origin, (ImageOrigin{press.x - 32, press.y - 32}));
    const cv::Mat snapshot = cv::imread(*result->image_ref, cv::IMREAD_COLOR);
    ASSERT_EQ(snapshot.size(), cv::Size(64, 64));
    // The crop spans (38, 18) to (102, 82), wholly inside the 160x120 picture, and PNG is
    // lossless, so an exact match is required.
    EXPECT_EQ(cv::norm(snapshot, picture(cv::Rect(70 - 32, 50 - 32, 64, 64)), cv::NORM_INF), 0.0)
        << "the snapshot shows the window's pixels around the press";
    EXPECT_FALSE(cursors->is_replaced());
  }
}

}  // namespace
}  // namespace velto::picker
