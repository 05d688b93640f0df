// Spectra are in OpenCV's packed layout for real 2D transforms (CCS): a template's comes from
// cv::dft as it is. The picture's transform and every template's transform back are done here as
// one-dimensional transforms, rows and columns, spread over the workers: cv::dft runs a 2D transform
// on one thread, and five scales on five threads would wait for the picture's transform first.
#include "matcher/spectral_correlation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "matcher/workers.h"

namespace velto::matcher {
namespace {

// Up to a search square of about 540 pixels the picture is transformed whole, its rows and columns
// spread over the workers. A larger one (a window, the screen) is cut into tiles of about
// kTileLength pixels a side, or kTileToTemplate times the largest template's, whichever is larger,
// each transformed on one worker: the whole screen's spectrum took longer than cv::matchTemplate's
// own tiles, its columns far apart in memory and five such spectra tens of megabytes. Over the
// screen the tiles take about 30 % less than cv::matchTemplate's, which transforms each anew for
// every scale; from 320 to 720 pixels a side the transforms cost about the same per place, and
// smaller tiles spread more evenly over the workers.
constexpr long kMaxSpectralArea = 540L * 540L;
constexpr int kTileLength = 400;
constexpr int kTileToTemplate = 3;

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

// The window sums of the picture, for the normalisation.
struct Sums {
  cv::Mat sums, squares;  // integral images, CV_64F
};

// The scores of one row of places, `count` of them, from the raw correlations `c` times `unscale`
// and the window sums at the row's top (s0, q0) and bottom (s1, q1) edges: cv::matchTemplate's
// normalisation with its guards. Its numerator takes the window's sum times the template's mean off
// the raw correlation; the templates correlated here already have mean zero. Written without
// branches, so that the compiler does several places at once: this is a fifth of a search.
void score_row(const float* c, double unscale, const double* s0, const double* s1, const double* q0, const double* q1,
               int w, double inv_area, double templ_norm, int count, float* scores) {
  for (int x = 0; x < count; ++x) {
    const double sum = s0[x] - s0[x + w] - s1[x] + s1[x + w];
    const double squares = q0[x] - q0[x + w] - q1[x] + q1[x + w];
    const double spread = std::max(squares - sum * sum * inv_area, 0.0);
    // Each term is taken at every place and the one that applies chosen after: a division by a
    // zero scale is infinite there, and not chosen.
    const double root = std::sqrt(spread) * templ_norm;
    const double scale = spread <= std::min(0.5, 10 * FLT_EPSILON * squares) ? 0.0 : root;
    const double raw = c[x] * unscale;
    const double size = std::fabs(raw);
    const double quotient = raw / scale, clamped = std::copysign(1.0, raw);
    const double score = size < scale ? quotient : size < scale * 1.125 ? clamped : 0.0;
    scores[x] = static_cast<float>(score);  // the map cv::matchTemplate answers is float
  }
}

// The peak of the places in `places` (of the whole picture's map) whose raw correlations, times
// `unscale`, `correlation` holds from its top left on.
Peak peak_of_places(const cv::Mat& correlation, double unscale, const Sums& sums, cv::Size templ, double templ_norm,
                    cv::Rect places) {
  const double inv_area = 1.0 / (static_cast<double>(templ.width) * templ.height);
  std::vector<float> scores(static_cast<std::size_t>(places.width));
  Peak peak{-FLT_MAX, places.tl()};
  float best = -FLT_MAX;
  for (int y = places.y; y < places.y + places.height; ++y) {
    score_row(correlation.ptr<float>(y - places.y), unscale, sums.sums.ptr<double>(y) + places.x,
              sums.sums.ptr<double>(y + templ.height) + places.x, sums.squares.ptr<double>(y) + places.x,
              sums.squares.ptr<double>(y + templ.height) + places.x, templ.width, inv_area, templ_norm, places.width,
              scores.data());
    for (int x = 0; x < places.width; ++x) {
      if (scores[x] > best) {
        best = scores[x];
        peak = {best, {places.x + x, y}};
      }
    }
  }
  return peak;
}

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

  // The peak of places in rows [span) of the map, once invert_columns has covered every column.
  Peak peak_of_rows(const Sums& sums, double templ_norm, Span span) const {
    cv::Mat correlation;
    cv::dft(columns_.rowRange(span.begin, span.end), correlation, cv::DFT_ROWS | cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT);
    const double unscale = 1.0 / (static_cast<double>(dft_.width) * dft_.height);
    return peak_of_places(correlation, unscale, sums, templ_, templ_norm,
                          cv::Rect(0, span.begin, map_.width, span.end - span.begin));
  }

 private:
  cv::Size templ_, dft_, map_;
  cv::Mat columns_;  // the product transformed back along y: rows in the packed layout of a real row
};

// A picture too large for one spectrum (a whole screen) is correlated in tiles of one transform
// size, each transformed once for every template: cv::matchTemplate transforms each tile anew for
// each scale, in tiles sized to the template. The tiles overlap by the largest template less one, so
// that every place of every template lies wholly inside one of them, and a tile's transform needs
// no padding: no correlation at a place inside the tile wraps around.
// The side of the tiles along one axis of `length` for templates up to `largest` along it: large
// enough that the overlap stays a small share of a tile, a length the transform is fast at, and no
// longer than the picture's own transform.
int tile_length(int length, int largest) {
  return std::min(cv::getOptimalDFTSize(std::max(kTileLength, largest * kTileToTemplate)),
                  cv::getOptimalDFTSize(length));
}

class TiledSearch {
 public:
  TiledSearch(const cv::Mat& picture, std::span<const cv::Mat> templates) : picture_(picture) {
    cv::Size largest(1, 1), smallest(INT_MAX, INT_MAX);
    for (const cv::Mat& t : templates) {
      largest = {std::max(largest.width, t.cols), std::max(largest.height, t.rows)};
      smallest = {std::min(smallest.width, t.cols), std::min(smallest.height, t.rows)};
    }
    dft_ = {tile_length(picture.cols, largest.width), tile_length(picture.rows, largest.height)};
    step_ = {dft_.width - largest.width + 1, dft_.height - largest.height + 1};
    for (int y = 0; y <= picture.rows - smallest.height; y += step_.height) {
      for (int x = 0; x <= picture.cols - smallest.width; x += step_.width) {
        const cv::Rect area(x, y, std::min(dft_.width, picture.cols - x), std::min(dft_.height, picture.rows - y));
        tiles_.push_back({area, {}});
      }
    }
  }

  std::size_t tiles() const { return tiles_.size(); }
  cv::Size transform_size() const { return dft_; }

  // Tile `i`'s pixels, less their mean, at the top left of a zero input of the transform size.
  void transform(std::size_t i) {
    Tile& tile = tiles_[i];
    const cv::Mat pixels = picture_(tile.area);
    cv::Mat input = cv::Mat::zeros(dft_, CV_32F);
    pixels.convertTo(input(cv::Rect(cv::Point(), tile.area.size())), CV_32F, 1.0, -std::round(cv::mean(pixels)[0]));
    cv::dft(input, tile.spectrum, 0, tile.area.height);
  }

  // The peak of one template among the places tile `i` holds for it: those from its top left up to
  // the next tile's along each axis, or up to the map's edge.
  Peak peak(std::size_t i, const cv::Mat& templ, const TemplateTerms& terms, const Sums& sums) const {
    const Tile& tile = tiles_[i];
    const int map_cols = picture_.cols - templ.cols + 1, map_rows = picture_.rows - templ.rows + 1;
    const cv::Rect places(tile.area.x, tile.area.y, std::min(step_.width, map_cols - tile.area.x),
                          std::min(step_.height, map_rows - tile.area.y));
    if (places.width <= 0 || places.height <= 0) return {-FLT_MAX, {}};
    cv::Mat product, correlation;
    cv::mulSpectrums(tile.spectrum, terms.spectrum, product, 0, true);
    cv::dft(product, correlation, cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT, places.height);
    const double unscale = 1.0 / (static_cast<double>(dft_.width) * dft_.height);
    return peak_of_places(correlation, unscale, sums, templ.size(), terms.norm, places);
  }

 private:
  struct Tile {
    cv::Rect area;  // of the picture
    cv::Mat spectrum;
  };
  const cv::Mat& picture_;
  cv::Size dft_;
  cv::Size step_;
  std::vector<Tile> tiles_;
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

// The templates' terms at one transform size: those `kept` has, and jobs that make the others.
class TermsAtSize {
 public:
  TermsAtSize(std::span<const cv::Mat> templates, cv::Size dft, KeptTemplateTerms* kept)
      : templates_(templates), dft_(dft), kept_(kept), terms_(templates.size()), made_(templates.size()) {
    for (std::size_t i = 0; i < templates.size(); ++i) {
      terms_[i] = kept != nullptr ? kept->find(templates[i], dft) : nullptr;
      if (terms_[i] == nullptr) made_[i].emplace();
    }
  }

  void add_jobs(std::vector<std::function<void()>>& jobs) {
    for (std::size_t i = 0; i < made_.size(); ++i) {
      if (made_[i]) jobs.push_back([this, i] { *made_[i] = template_terms(templates_[i], dft_); });
    }
  }

  // Once the jobs have run.
  const TemplateTerms& operator[](std::size_t i) const { return made_[i] ? *made_[i] : *terms_[i]; }

  // Leaves the terms made here with `kept`, once the search no longer needs them.
  void keep() {
    if (kept_ == nullptr) return;
    for (std::size_t i = 0; i < made_.size(); ++i) {
      if (made_[i]) kept_->keep(templates_[i], dft_, std::move(*made_[i]));
    }
  }

 private:
  std::span<const cv::Mat> templates_;
  cv::Size dft_;
  KeptTemplateTerms* kept_;
  std::vector<const TemplateTerms*> terms_;
  std::vector<std::optional<TemplateTerms>> made_;
};

// Whether `a` is a better peak than `b`: a higher score, or an equal one earlier in row order.
bool better(const Peak& a, const Peak& b) {
  if (a.score != b.score) return a.score > b.score;
  return a.at.y != b.at.y ? a.at.y < b.at.y : a.at.x < b.at.x;
}

// The best of the peaks found for each of `count` templates, each piece of work (a band, a tile)
// naming its template in `templ`. A piece that held no place of its template has no score.
template <typename Pieces>
std::vector<Peak> best_per_template(std::size_t count, const Pieces& pieces) {
  std::vector<std::optional<Peak>> best(count);
  for (const auto& piece : pieces) {
    if (piece.peak.score == -FLT_MAX) continue;
    if (!best[piece.templ] || better(piece.peak, *best[piece.templ])) best[piece.templ] = piece.peak;
  }
  std::vector<Peak> places;
  for (const auto& peak : best) places.push_back(*peak);
  return places;
}

bool fits_one_spectrum(cv::Size picture) {
  const cv::Size dft = transform_size(picture);
  return static_cast<long>(dft.width) * dft.height <= kMaxSpectralArea;
}

std::vector<Peak> best_places_in_one(const cv::Mat& picture, std::span<const cv::Mat> templates,
                                     KeptTemplateTerms* kept) {
  const cv::Size dft = transform_size(picture.size());
  const std::size_t workers = Workers::shared().count();
  const std::size_t count = templates.size();
  TermsAtSize terms(templates, dft, kept);

  // Centred on a whole number near its mean, the picture's values stay exact in float and the
  // transform's rounding stays small against the windows' own variation; a constant added to the
  // picture changes no correlation with a template of mean zero.
  Forward forward(picture, std::round(cv::mean(picture)[0]), dft);
  Sums sums;
  std::vector<std::function<void()>> jobs;
  terms.add_jobs(jobs);
  jobs.push_back([&] { cv::integral(picture, sums.sums, sums.squares, CV_64F, CV_64F); });
  for (const Span span : pieces(picture.rows, workers)) jobs.push_back([&, span] { forward.transform_rows(span); });
  run_all(jobs);

  jobs.clear();
  for (const Span span : forward.column_spans(workers)) jobs.push_back([&, span] { forward.transform_columns(span); });
  run_all(jobs);

  std::vector<Correlation> correlations;
  for (const cv::Mat& templ : templates) correlations.emplace_back(picture, templ.size(), dft);
  const std::size_t share = (workers + count - 1) / std::max<std::size_t>(count, 1);
  jobs.clear();
  for (std::size_t i = 0; i < count; ++i) {
    for (const Span span : forward.column_spans(share)) {
      jobs.push_back([&, i, span] { correlations[i].invert_columns(forward.spectrum(), terms[i].spectrum, span); });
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
    band.peak = correlations[band.templ].peak_of_rows(sums, terms[band.templ].norm, band.rows);
  });

  terms.keep();
  return best_per_template(count, bands);
}

std::vector<Peak> best_places_in_tiles(const cv::Mat& picture, std::span<const cv::Mat> templates,
                                       KeptTemplateTerms* kept) {
  TiledSearch search(picture, templates);
  TermsAtSize terms(templates, search.transform_size(), kept);
  Sums sums;
  std::vector<std::function<void()>> jobs;
  terms.add_jobs(jobs);
  jobs.push_back([&] { cv::integral(picture, sums.sums, sums.squares, CV_64F, CV_64F); });
  for (std::size_t i = 0; i < search.tiles(); ++i) jobs.push_back([&, i] { search.transform(i); });
  run_all(jobs);

  struct Job {
    std::size_t tile, templ;
    Peak peak;
  };
  std::vector<Job> peaks;
  for (std::size_t t = 0; t < search.tiles(); ++t) {
    for (std::size_t i = 0; i < templates.size(); ++i) peaks.push_back({t, i, {}});
  }
  Workers::shared().run(peaks.size(), [&](std::size_t j) {
    Job& job = peaks[j];
    job.peak = search.peak(job.tile, templates[job.templ], terms[job.templ], sums);
  });

  terms.keep();
  return best_per_template(templates.size(), peaks);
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

std::vector<Peak> best_places(const cv::Mat& picture, std::span<const cv::Mat> templates, KeptTemplateTerms* kept) {
  if (templates.empty()) return {};
  return fits_one_spectrum(picture.size()) ? best_places_in_one(picture, templates, kept)
                                           : best_places_in_tiles(picture, templates, kept);
}

}  // namespace velto::matcher
