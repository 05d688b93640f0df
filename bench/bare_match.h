// The simple baseline the Find & Click benchmarks set an attempt against: one bare single-scale
// cv::matchTemplate (TM_CCOEFF_NORMED) of the grey template over the grey screen, both already in
// memory, as the shortest search a caller of OpenCV could write.
#pragma once

#include <chrono>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace velto::bench {

class BareMatch {
 public:
  // `screen` in BGR; the template is its `target` part.
  BareMatch(const cv::Mat& screen, const cv::Rect& target) {
    cv::cvtColor(screen, grey_screen_, cv::COLOR_BGR2GRAY);
    cv::cvtColor(screen(target), grey_template_, cv::COLOR_BGR2GRAY);
  }

  // Milliseconds of each of `rounds` matches, run back to back: between the searches of another
  // caller in this process the matcher's workers still watch for their next batch a while, and
  // would slow a bare match timed there.
  std::vector<double> time(int rounds) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      cv::matchTemplate(grey_screen_, grey_template_, scores_, cv::TM_CCOEFF_NORMED);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return times;
  }

 private:
  cv::Mat grey_screen_, grey_template_, scores_;
};

}  // namespace velto::bench
