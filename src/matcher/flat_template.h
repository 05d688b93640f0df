// OpenCV quirk: cv::matchTemplate with TM_CCOEFF_NORMED answers a result map of all 1.0 for a template
// without variance (one flat colour, or a single pixel), so such a template would be "found" at the
// top-left corner with full confidence. The matcher asks first and treats it as having no match.
// Delete when OpenCV reports such a template as unmatchable itself.
#pragma once

#include <opencv2/core/mat.hpp>

namespace velto::matcher {

// True when `templ` has (practically) no variance: exactly the case in which OpenCV 4.6 fills the
// TM_CCOEFF_NORMED result map with 1.0 instead of correlating. Throws what cv::meanStdDev throws.
bool template_is_flat(const cv::Mat& templ);

}  // namespace velto::matcher
