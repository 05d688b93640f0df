#include "matcher/flat_template.h"

#include <cfloat>

#include <opencv2/core.hpp>

namespace velto::matcher {

bool template_is_flat(const cv::Mat& templ) {
  // The same test, on the same numbers, as OpenCV's common_matchTemplate makes before it gives up.
  cv::Scalar mean, deviation;
  cv::meanStdDev(templ, mean, deviation);
  const double variance = deviation[0] * deviation[0] + deviation[1] * deviation[1] +
                          deviation[2] * deviation[2] + deviation[3] * deviation[3];
  return variance < DBL_EPSILON;
}

}  // namespace velto::matcher
