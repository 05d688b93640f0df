// A busy full-HD desktop for the Find & Click benchmarks, beside the flat one of runtime_bench.cc:
// gradients, sensor noise, text-like strokes, photo-like regions and a distinctive 64x64 patch. Busy
// pictures are what PNG compresses slowly and what a search cannot skip through.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace velto::bench {

inline constexpr int kBusyWidth = 1920;
inline constexpr int kBusyHeight = 1080;
// Where the patch sits at its own size.
inline const cv::Rect kBusyPatch(1210, 610, 64, 64);

// The patch searched for: coloured shapes on a noisy ground, unlike anything else on the screen.
inline cv::Mat busy_patch() {
  cv::Mat patch(64, 64, CV_8UC3);
  cv::RNG rng(7);
  cv::randu(patch, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::GaussianBlur(patch, patch, cv::Size(5, 5), 0);
  cv::circle(patch, cv::Point(22, 24), 14, cv::Scalar(30, 40, 220), cv::FILLED);
  cv::rectangle(patch, cv::Rect(36, 30, 22, 26), cv::Scalar(210, 120, 20), cv::FILLED);
  cv::line(patch, cv::Point(4, 60), cv::Point(60, 4), cv::Scalar(20, 220, 240), 3);
  cv::putText(patch, "V", cv::Point(6, 58), cv::FONT_HERSHEY_SIMPLEX, 0.7, cv::Scalar(255, 255, 255), 2);
  return patch;
}

// The screen, with the patch drawn at `patch_scale` of its size, its top-left corner at kBusyPatch's.
inline cv::Mat busy_screen(double patch_scale = 1.0) {
  cv::Mat screen(kBusyHeight, kBusyWidth, CV_8UC3);
  for (int y = 0; y < screen.rows; ++y) {
    auto* row = screen.ptr<cv::Vec3b>(y);
    for (int x = 0; x < screen.cols; ++x)
      row[x] = cv::Vec3b(static_cast<uchar>(60 + x / 12), static_cast<uchar>(40 + y / 6), static_cast<uchar>(90 + (x + y) / 24));
  }
  cv::RNG rng(2024);
  cv::Mat noise(screen.size(), CV_8UC3);
  rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(14));
  screen += noise;

  // Photo-like regions: smooth blobs of colour with sensor noise of their own.
  for (int i = 0; i < 6; ++i) {
    const cv::Rect area(rng.uniform(0, 1500), rng.uniform(0, 700), rng.uniform(280, 420), rng.uniform(200, 340));
    cv::Mat photo(area.height, area.width, CV_8UC3);
    cv::Mat small(area.height / 24 + 2, area.width / 24 + 2, CV_8UC3);
    rng.fill(small, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::resize(small, photo, photo.size(), 0, 0, cv::INTER_CUBIC);
    cv::Mat grain(photo.size(), CV_8UC3);
    rng.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(10));
    photo += grain;
    photo.copyTo(screen(area & cv::Rect(0, 0, kBusyWidth, kBusyHeight)));
  }
  // Windows of text: light panels with word-shaped runs of dark strokes.
  for (int i = 0; i < 7; ++i) {
    const cv::Rect panel(rng.uniform(0, 1400), rng.uniform(0, 650), rng.uniform(320, 700), rng.uniform(220, 420));
    cv::rectangle(screen, panel, cv::Scalar(rng.uniform(200, 250), rng.uniform(200, 250), rng.uniform(200, 250)),
                  cv::FILLED);
    for (int line = panel.y + 24; line < panel.y + panel.height - 14; line += 17) {
      for (int x = panel.x + 8; x < panel.x + panel.width - 40;) {
        const int word = rng.uniform(14, 60);
        for (int s = 0; s < word; s += rng.uniform(2, 5)) {
          cv::line(screen, cv::Point(x + s, line + rng.uniform(0, 4)), cv::Point(x + s + rng.uniform(0, 3), line + 10),
                   cv::Scalar(rng.uniform(10, 70), rng.uniform(10, 70), rng.uniform(10, 70)), 1);
        }
        x += word + rng.uniform(5, 10);
      }
    }
  }
  // Shapes of every colour over all of it.
  for (int i = 0; i < 120; ++i) {
    const cv::Scalar colour(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255));
    const cv::Point at(rng.uniform(0, kBusyWidth), rng.uniform(0, kBusyHeight));
    if (i % 2 == 0) {
      cv::circle(screen, at, rng.uniform(6, 40), colour, rng.uniform(0, 2) == 0 ? cv::FILLED : 2);
    } else {
      cv::rectangle(screen, cv::Rect(at.x, at.y, rng.uniform(8, 90), rng.uniform(8, 60)), colour,
                    rng.uniform(0, 2) == 0 ? cv::FILLED : 2);
    }
  }

  cv::Mat patch = busy_patch();
  if (patch_scale != 1.0) {
    cv::resize(patch, patch, cv::Size(), patch_scale, patch_scale, patch_scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
  }
  patch.copyTo(screen(cv::Rect(kBusyPatch.x, kBusyPatch.y, patch.cols, patch.rows)));
  return screen;
}

}  // namespace velto::bench
