// Spectra are in OpenCV's packed layout for real 2D transforms (CCS): a template's comes from
// cv::dft as it is. The picture's transform and every template's transform back are done here as
// one-dimensional transforms, rows and columns, spread over the workers: cv::dft runs a 2D transform
// on one thread, and five scales on five threads would wait for the picture's transform first.
#include "matcher/spectral_correlation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "matcher/workers.h"

namespace velto::matcher {
namespace {

// Up to a search square of about 540 pixels. Beyond it the tiles of scale_search.cc were about as
// fast on 15 cores, and the spectra of five scales grow past several megabytes each.
constexpr long kMaxSpectralArea = 540L * 540L;

struct Span {
  int begin = 0, end = 0;
};

// [0, length) in `count` pieces as even as possible, none empty.
std::vector<Span> pieces(int length, std::size_t count) {
  const int n = std::clamp<int>(static_cast<int>(count), 1, std::max(length, 1));
  std::vector<Span> out;
  for (int i = 0; i < n; ++i) out.push_back({length * i / n, length * (i + 1) / n});
  return out;
}

// The size a picture is transformed at: no correlation at a place where the template lies wholly
// inside wraps around, and each side is a length the transform is fast at.
cv::Size transform_size(cv::Size picture) {
  return {cv::getOptimalDFTSize(picture.width), cv::getOptimalDFTSize(picture.height)};
}

// The conjugate product of two spectra at one place of a complex sequence.
cv::Vec2f times_conjugate(float ar, float ai, float br, float bi) { return {ar * br + ai * bi, ai * br - ar * bi}; }

// Whether column `c` of a packed 2D spectrum of `width` columns holds a real sequence packed down
// the column (frequency 0, and the last of an even width); the others come in pairs of the real and
// imaginary parts of one frequency, the first at an odd column.
bool real_column(int c, int width) { return c == 0 || (width % 2 == 0 && c == width - 1); }

// The picture's forward transform in two stages, its 8-bit pixels less `offset` at the top left of
// a zero input of `dft` size.
class Forward {
 public:
  Forward(const cv::Mat& pixels, double offset, cv::Size dft)
      : pixels_(pixels), offset_(offset), dft_(dft), rows_(pixels.rows, dft.width, CV_32F),
        spectrum_(dft, CV_32F) {}

  // Rows [span) along x, each into OpenCV's packed layout of a real row: the value at frequency 0,
  // then real and imaginary parts of each further one, the last only real for an even length.
  void transform_rows(Span span) {
    cv::Mat in = cv::Mat::zeros(span.end - span.begin, dft_.width, CV_32F);
    cv::Mat values = in.colRange(0, pixels_.cols);
    pixels_.rowRange(span.begin, span.end).convertTo(values, CV_32F, 1.0, -offset_);
    cv::Mat out = rows_.rowRange(span.begin, span.end);
    cv::dft(in, out, cv::DFT_ROWS);
  }

  // Columns [span) of the packed rows along y. A column that holds the real values of frequency 0
  // (and, for an even width, of the last) is a real sequence and goes into the packed layout down
  // the column; a pair of columns with the real and imaginary parts of one frequency is a complex
  // sequence whose transform fills both columns. `span` never splits a pair.
  void transform_columns(Span span) {
    std::vector<int> real_columns;
    std::vector<int> pairs;  // the first column of each
    for (int c = span.begin; c < span.end; ++c) {
      if (real_column(c, dft_.width)) real_columns.push_back(c);
      else if (c % 2 == 1) pairs.push_back(c);
    }
    if (!real_columns.empty()) {
      cv::Mat in = cv::Mat::zeros(static_cast<int>(real_columns.size()), dft_.height, CV_32F);
      for (std::size_t i = 0; i < real_columns.size(); ++i) {
        float* row = in.ptr<float>(static_cast<int>(i));
        for (int y = 0; y < rows_.rows; ++y) row[y] = rows_.at<float>(y, real_columns[i]);
      }
      cv::dft(in, in, cv::DFT_ROWS);
      for (std::size_t i = 0; i < real_columns.size(); ++i) {
        const float* row = in.ptr<float>(static_cast<int>(i));
        for (int y = 0; y < dft_.height; ++y) spectrum_.at<float>(y, real_columns[i]) = row[y];
      }
    }
    if (!pairs.empty()) {
      cv::Mat in = cv::Mat::zeros(static_cast<int>(pairs.size()), dft_.height, CV_32FC2);
      for (int y = 0; y < rows_.rows; ++y) {
        const float* source = rows_.ptr<float>(y);
        for (std::size_t i = 0; i < pairs.size(); ++i) {
          in.ptr<cv::Vec2f>(static_cast<int>(i))[y] = {source[pairs[i]], source[pairs[i] + 1]};
        }
      }
      cv::dft(in, in, cv::DFT_ROWS);
      for (int y = 0; y < dft_.height; ++y) {
        float* target = spectrum_.ptr<float>(y);
        for (std::size_t i = 0; i < pairs.size(); ++i) {
          const cv::Vec2f value = in.ptr<cv::Vec2f>(static_cast<int>(i))[y];
          target[pairs[i]] = value[0];
          target[pairs[i] + 1] = value[1];
        }
      }
    }
  }

  // Spans of columns for transform_columns: about `count`, none splitting a pair.
  std::vector<Span> column_spans(std::size_t count) const {
    std::vector<Span> spans;
    for (Span span : pieces(dft_.width, count)) {
      if (span.begin % 2 == 0 && span.begin != 0) ++span.begin;
      if (span.end % 2 == 0 && span.end != dft_.width) ++span.end;
      if (span.begin < span.end) spans.push_back(span);
    }
    return spans;
  }

  cv::Mat& spectrum() { return spectrum_; }

 private:
  const cv::Mat& pixels_;
  double offset_;
  cv::Size dft_;
  cv::Mat rows_;
  cv::Mat spectrum_;
};

// The window sums of the picture, for the normalisation.
struct Sums {
  cv::Mat sums, squares;  // integral images, CV_64F
};

// One template's correlation with the picture: the product of the spectra transformed back along
// columns, a span of columns at a time, then along rows, a band of places at a time, each band
// normalised and its peak taken.
class Correlation {
 public:
  Correlation(const cv::Mat& picture, cv::Size templ, cv::Size dft)
      : templ_(templ), dft_(dft), map_(picture.cols - templ.width + 1, picture.rows - templ.height + 1),
        columns_(map_.height, dft.width, CV_32F) {}

  int map_rows() const { return map_.height; }

  // Columns [span) of the product of the picture's spectrum and the template's conjugate,
  // transformed back along y; only the rows of places where the template lies wholly inside are
  // kept. `span` never splits a pair.
  void invert_columns(const cv::Mat& picture, const cv::Mat& templ, Span span) {
    const int m = dft_.height;
    std::vector<int> reals, pairs;
    for (int c = span.begin; c < span.end; ++c) {
      if (real_column(c, dft_.width)) reals.push_back(c);
      else if (c % 2 == 1) pairs.push_back(c);
    }
    if (!reals.empty()) {
      cv::Mat in(static_cast<int>(reals.size()), m, CV_32F);
      for (std::size_t i = 0; i < reals.size(); ++i) {
        float* out = in.ptr<float>(static_cast<int>(i));
        const int c = reals[i];
        out[0] = picture.at<float>(0, c) * templ.at<float>(0, c);
        int y = 1;
        for (; y + 1 < m; y += 2) {
          const cv::Vec2f v = times_conjugate(picture.at<float>(y, c), picture.at<float>(y + 1, c),
                                              templ.at<float>(y, c), templ.at<float>(y + 1, c));
          out[y] = v[0];
          out[y + 1] = v[1];
        }
        if (y < m) out[y] = picture.at<float>(y, c) * templ.at<float>(y, c);  // the last of an even height
      }
      cv::Mat values;
      cv::dft(in, values, cv::DFT_ROWS | cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT);
      for (std::size_t i = 0; i < reals.size(); ++i) {
        const float* row = values.ptr<float>(static_cast<int>(i));
        for (int y = 0; y < map_.height; ++y) columns_.at<float>(y, reals[i]) = row[y];
      }
    }
    if (!pairs.empty()) {
      cv::Mat in(static_cast<int>(pairs.size()), m, CV_32FC2);
      for (int y = 0; y < m; ++y) {
        const float* a = picture.ptr<float>(y);
        const float* b = templ.ptr<float>(y);
        for (std::size_t i = 0; i < pairs.size(); ++i) {
          const int c = pairs[i];
          in.ptr<cv::Vec2f>(static_cast<int>(i))[y] = times_conjugate(a[c], a[c + 1], b[c], b[c + 1]);
        }
      }
      cv::dft(in, in, cv::DFT_ROWS | cv::DFT_INVERSE);
      for (int y = 0; y < map_.height; ++y) {
        float* target = columns_.ptr<float>(y);
        for (std::size_t i = 0; i < pairs.size(); ++i) {
          const cv::Vec2f value = in.ptr<cv::Vec2f>(static_cast<int>(i))[y];
          target[pairs[i]] = value[0];
          target[pairs[i] + 1] = value[1];
        }
      }
    }
  }

  // The peak of places in rows [span) of the map, once invert_columns has covered every column,
  // with cv::matchTemplate's normalisation on the same window sums and the same guards. Its
  // numerator takes the window's sum times the template's mean off the raw correlation; the
  // template transformed here already has mean zero.
  Peak peak_of_rows(const Sums& sums, double templ_norm, Span span) const {
    cv::Mat correlation;
    cv::dft(columns_.rowRange(span.begin, span.end), correlation, cv::DFT_ROWS | cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT);
    const double unscale = 1.0 / (static_cast<double>(dft_.width) * dft_.height);
    const double inv_area = 1.0 / (static_cast<double>(templ_.width) * templ_.height);
    const int w = templ_.width, h = templ_.height;
    Peak peak{-FLT_MAX, {0, span.begin}};
    float best = -FLT_MAX;
    for (int y = span.begin; y < span.end; ++y) {
      const double* s0 = sums.sums.ptr<double>(y);
      const double* s1 = sums.sums.ptr<double>(y + h);
      const double* q0 = sums.squares.ptr<double>(y);
      const double* q1 = sums.squares.ptr<double>(y + h);
      const float* c = correlation.ptr<float>(y - span.begin);
      for (int x = 0; x < map_.width; ++x) {
        const double sum = s0[x] - s0[x + w] - s1[x] + s1[x + w];
        const double squares = q0[x] - q0[x + w] - q1[x] + q1[x + w];
        const double spread = std::max(squares - sum * sum * inv_area, 0.0);
        const double scale =
            spread <= std::min(0.5, 10 * FLT_EPSILON * squares) ? 0.0 : std::sqrt(spread) * templ_norm;
        double score = c[x] * unscale;
        if (std::fabs(score) < scale) score /= scale;
        else if (std::fabs(score) < scale * 1.125) score = score > 0 ? 1 : -1;
        else score = 0;
        const auto stored = static_cast<float>(score);  // the map cv::matchTemplate answers is float
        if (stored > best) {
          best = stored;
          peak = {stored, {x, y}};
        }
      }
    }
    return peak;
  }

 private:
  cv::Size templ_, dft_, map_;
  cv::Mat columns_;  // the product transformed back along y: rows in the packed layout of a real row
};

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  const std::size_t row_bytes = static_cast<std::size_t>(a.cols) * a.elemSize();
  for (int y = 0; y < a.rows; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), row_bytes) != 0) return false;
  }
  return true;
}

TemplateTerms template_terms(const cv::Mat& templ, cv::Size dft) {
  cv::Scalar mean, deviation;
  cv::meanStdDev(templ, mean, deviation);
  cv::Mat input = cv::Mat::zeros(dft, CV_32F);
  cv::Mat values = input(cv::Rect(0, 0, templ.cols, templ.rows));
  templ.convertTo(values, CV_32F, 1.0, -mean[0]);
  TemplateTerms terms;
  // Only the template's rows are not zero; OpenCV refuses that hint for a single column.
  cv::dft(input, terms.spectrum, 0, dft.width > 1 ? templ.rows : 0);
  // As cv::matchTemplate takes it: the deviation times the root of the area.
  const double area = static_cast<double>(templ.rows) * templ.cols;
  terms.norm = deviation[0] / std::sqrt(1.0 / area);
  return terms;
}

void run_all(const std::vector<std::function<void()>>& jobs) {
  Workers::shared().run(jobs.size(), [&](std::size_t i) { jobs[i](); });
}

}  // namespace

const TemplateTerms* KeptTemplateTerms::find(const cv::Mat& templ, cv::Size dft_size) const {
  for (const Entry& entry : kept_) {
    if (entry.dft_size == dft_size && same_pixels(entry.templ, templ)) return &entry.terms;
  }
  return nullptr;
}

void KeptTemplateTerms::keep(const cv::Mat& templ, cv::Size dft_size, TemplateTerms terms) {
  bytes_ += terms.spectrum.total() * terms.spectrum.elemSize();
  kept_.push_back({templ.clone(), dft_size, std::move(terms)});
  while (kept_.size() > 1 && (kept_.size() > kCapacity || bytes_ > kBytes)) {
    bytes_ -= kept_.front().terms.spectrum.total() * kept_.front().terms.spectrum.elemSize();
    kept_.pop_front();
  }
}

bool fits_spectral_search(cv::Size picture) {
  const cv::Size dft = transform_size(picture);
  return static_cast<long>(dft.width) * dft.height <= kMaxSpectralArea;
}

std::vector<Peak> best_places(const cv::Mat& picture, std::span<const cv::Mat> templates, KeptTemplateTerms* kept) {
  const cv::Size dft = transform_size(picture.size());
  const std::size_t workers = Workers::shared().count();
  const std::size_t count = templates.size();
  if (count == 0) return {};

  std::vector<const TemplateTerms*> terms(count);
  std::vector<std::optional<TemplateTerms>> made(count);
  for (std::size_t i = 0; i < count; ++i) {
    terms[i] = kept != nullptr ? kept->find(templates[i], dft) : nullptr;
    if (terms[i] == nullptr) made[i].emplace();
  }

  // Centred on a whole number near its mean, the picture's values stay exact in float and the
  // transform's rounding stays small against the windows' own variation; a constant added to the
  // picture changes no correlation with a template of mean zero.
  Forward forward(picture, std::round(cv::mean(picture)[0]), dft);
  Sums sums;
  std::vector<std::function<void()>> jobs;
  for (std::size_t i = 0; i < count; ++i) {
    if (made[i]) jobs.push_back([&, i] { *made[i] = template_terms(templates[i], dft); });
  }
  jobs.push_back([&] { cv::integral(picture, sums.sums, sums.squares, CV_64F, CV_64F); });
  for (const Span span : pieces(picture.rows, workers)) jobs.push_back([&, span] { forward.transform_rows(span); });
  run_all(jobs);

  jobs.clear();
  for (const Span span : forward.column_spans(workers)) jobs.push_back([&, span] { forward.transform_columns(span); });
  run_all(jobs);
  for (std::size_t i = 0; i < count; ++i) {
    if (made[i]) terms[i] = &*made[i];
  }

  std::vector<Correlation> correlations;
  for (const cv::Mat& templ : templates) correlations.emplace_back(picture, templ.size(), dft);
  const std::size_t share = (workers + count - 1) / std::max<std::size_t>(count, 1);
  jobs.clear();
  for (std::size_t i = 0; i < count; ++i) {
    for (const Span span : forward.column_spans(share)) {
      jobs.push_back([&, i, span] { correlations[i].invert_columns(forward.spectrum(), terms[i]->spectrum, span); });
    }
  }
  run_all(jobs);

  struct Band {
    std::size_t templ;
    Span rows;
    Peak peak;
  };
  std::vector<Band> bands;
  for (std::size_t i = 0; i < count; ++i) {
    for (const Span span : pieces(correlations[i].map_rows(), share)) bands.push_back({i, span, {}});
  }
  Workers::shared().run(bands.size(), [&](std::size_t b) {
    Band& band = bands[b];
    band.peak = correlations[band.templ].peak_of_rows(sums, terms[band.templ]->norm, band.rows);
  });

  // Bands go down the map in order: a later band's equal score is a later place.
  std::vector<std::optional<Peak>> best(count);
  for (const Band& band : bands) {
    if (!best[band.templ] || band.peak.score > best[band.templ]->score) best[band.templ] = band.peak;
  }
  if (kept != nullptr) {
    for (std::size_t i = 0; i < count; ++i) {
      if (made[i]) kept->keep(templates[i], dft, std::move(*made[i]));
    }
  }
  std::vector<Peak> places;
  for (const auto& peak : best) places.push_back(*peak);
  return places;
}

}  // namespace velto::matcher
