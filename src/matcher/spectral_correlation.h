// TM_CCOEFF_NORMED of several templates in one picture through the picture's spectrum, taken once
// for all of them and spread over the workers (internal to the matcher, for scale_search.cc).
// cv::matchTemplate transforms the picture anew for every template and a template anew for every
// call, each on one thread: those transforms are most of a search, and the picture and the
// templates are the same for all scales, the templates from one attempt or tick to the next.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace velto::matcher {

// A template's best place: the highest score, the first of equal ones in row order.
struct Peak {
  double score = 0.0;
  cv::Point at;
};

// What a search needs of one template at one transform size.
struct TemplateTerms {
  cv::Mat spectrum;   // of its deviations from its mean (layout in spectral_correlation.cc)
  double norm = 0.0;  // square root of the sum of the squared deviations
};

// Template terms kept from one search to the next, keyed by the template's very pixels and the
// transform size: a tracking run asks for the same few again and again. The oldest go first once
// there are more than kCapacity or they hold more than kBytes.
class KeptTemplateTerms {
 public:
  static constexpr std::size_t kCapacity = 15;         // five scales at the screen's tiles and two search sizes
  static constexpr std::size_t kBytes = 24u << 20;     // the spectra of a 720 square at five scales

  const TemplateTerms* find(const cv::Mat& templ, cv::Size dft_size) const;
  void keep(const cv::Mat& templ, cv::Size dft_size, TemplateTerms terms);
  std::size_t size() const { return kept_.size(); }

 private:
  struct Entry {
    cv::Mat templ;  // a copy: the caller's pixels may change after the call
    cv::Size dft_size;
    TemplateTerms terms;
  };
  std::deque<Entry> kept_;  // newest last
  std::size_t bytes_ = 0;
};

// The best place of every template in the picture (all one 8-bit channel; each template has
// variance, see flat_template.h, and fits into the picture), with the scores cv::matchTemplate's
// TM_CCOEFF_NORMED gives up to float rounding: the same normalisation, the same clamps at the ends
// of the range, the same zero where a window has no variance. Takes template terms from `kept` and
// leaves new ones there when given. Throws what OpenCV throws.
std::vector<Peak> best_places(const cv::Mat& picture, std::span<const cv::Mat> templates, KeptTemplateTerms* kept);

}  // namespace velto::matcher
