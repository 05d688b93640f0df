#include "matcher/scale_search.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "matcher/flat_template.h"
#include "matcher/spectral_correlation.h"
#include "matcher/workers.h"

namespace velto::matcher {
namespace {

// The size cv::resize gives a side of `length` pixels at factor `scale` (it rounds with cvRound), or
// nothing when the product does not fit an int. Computing it first lets a scale whose template would
// be empty or too large be dropped before cv::resize, which throws on an empty destination.
std::optional<int> scaled_length(int length, float scale) {
  const double product = static_cast<double>(length) * static_cast<double>(scale);
  if (!(product < static_cast<double>(INT_MAX))) return std::nullopt;
  return cvRound(product);
}

// The template at one scale, or why the scale takes no part (`kind` other than matched).
struct ScaledTemplate {
  ScaleOutcome::Kind kind = ScaleOutcome::Kind::skipped;
  cv::Mat pixels;
};

ScaledTemplate scale_template(const cv::Mat& image, const cv::Mat& templ, float scale) {
  if (std::isnan(scale)) return {.kind = ScaleOutcome::Kind::invalid};
  if (scale <= 0.0f) return {};
  if (std::isinf(scale)) return {.kind = ScaleOutcome::Kind::invalid};

  const auto width = scaled_length(templ.cols, scale);
  const auto height = scaled_length(templ.rows, scale);
  if (!width || !height || *width <= 0 || *height <= 0 || *width > image.cols || *height > image.rows) return {};

  ScaledTemplate scaled{.kind = ScaleOutcome::Kind::matched};
  const int interpolation = scale < 1.0f ? cv::INTER_AREA : cv::INTER_LINEAR;
  cv::resize(templ, scaled.pixels, cv::Size(), scale, scale, interpolation);
  if (scaled.pixels.empty() || scaled.pixels.cols > image.cols || scaled.pixels.rows > image.rows) return {};
  if (template_is_flat(scaled.pixels)) return {.kind = ScaleOutcome::Kind::flat};
  return scaled;
}

// The first highest score of the map, rows top to bottom.
Peak best_position(const cv::Mat& image, const cv::Mat& scaled) {
  cv::Mat scores;
  cv::matchTemplate(image, scaled, scores, cv::TM_CCOEFF_NORMED);
  Peak peak;
  cv::minMaxLoc(scores, nullptr, &peak.score, nullptr, &peak.at);
  return peak;
}

ScaleOutcome matched(float scale, const cv::Mat& scaled, const Peak& peak) {
  return {.kind = ScaleOutcome::Kind::matched,
          .candidate = {.score = static_cast<float>(peak.score),
                        .scale = scale,
                        .x = peak.at.x,
                        .y = peak.at.y,
                        .width = scaled.cols,
                        .height = scaled.rows}};
}

// A piece of the score map: rows [y, y + rows) and columns [x, x + cols).
struct Tile {
  int y = 0, x = 0, rows = 0, cols = 0;
};

// cv::matchTemplate correlates in tiles whose size it derives from the template and the map (OpenCV
// 4.6, crossCorr: 4.5 template sides, at least 256 pixels with the template, grown to a fast DFT
// length), along each axis alike. The side of those tiles along one axis, for a map of `score_length`
// and a template of `templ_length` along it.
int tile_side(int score_length, int templ_length) {
  int tile = std::max(cvRound(templ_length * 4.5), 256 - templ_length + 1);
  tile = std::min(tile, score_length);
  return std::min(cv::getOptimalDFTSize(tile + templ_length - 1) - templ_length + 1, score_length);
}

// The pieces of `piece` size (the last of a row or column cut short by the map's edge) that cover
// the map, row by row. A piece one tile high and one tile or the whole map wide, matched on its
// own, is correlated in the very same tiles and DFTs as in the whole map: its scores are bit for bit
// the whole map's. Cutting anywhere else would change the last bits of some scores.
std::vector<Tile> map_pieces(int score_rows, int score_cols, const cv::Size& piece) {
  std::vector<Tile> pieces;
  for (int y = 0; y < score_rows; y += piece.height) {
    for (int x = 0; x < score_cols; x += piece.width) {
      pieces.push_back({y, x, std::min(piece.height, score_rows - y), std::min(piece.width, score_cols - x)});
    }
  }
  return pieces;
}

// The best position of the template within one piece of the map. A piece cut short by the map's edge
// is matched in a picture padded with zeros to a whole piece: crossCorr fills the rest of its DFT
// input with zeros too, so the padding keeps the tile side, and with it every score, as in the whole
// map.
Peak best_in_tile(const cv::Mat& image, const cv::Mat& scaled, const Tile& tile, const cv::Size& whole) {
  const cv::Mat part = image(cv::Rect(tile.x, tile.y, tile.cols + scaled.cols - 1, tile.rows + scaled.rows - 1));
  cv::Mat scores;
  if (tile.rows == whole.height && tile.cols == whole.width) {
    cv::matchTemplate(part, scaled, scores, cv::TM_CCOEFF_NORMED);
  } else {
    cv::Mat padded = cv::Mat::zeros(whole.height + scaled.rows - 1, whole.width + scaled.cols - 1, image.type());
    part.copyTo(padded(cv::Rect(0, 0, part.cols, part.rows)));
    cv::matchTemplate(padded, scaled, scores, cv::TM_CCOEFF_NORMED);
  }
  Peak peak;
  cv::minMaxLoc(scores(cv::Rect(0, 0, tile.cols, tile.rows)), nullptr, &peak.score, nullptr, &peak.at);
  peak.at += cv::Point(tile.x, tile.y);
  return peak;
}

}  // namespace

ScaleOutcome scale_outcome(const cv::Mat& image, const cv::Mat& templ, float scale) {
  const ScaledTemplate scaled = scale_template(image, templ, scale);
  if (scaled.kind != ScaleOutcome::Kind::matched) return {.kind = scaled.kind};
  return matched(scale, scaled.pixels, best_position(image, scaled.pixels));
}

std::vector<ScaleOutcome> search_scales(const cv::Mat& image, const cv::Mat& templ, std::span<const float> scales,
                                        KeptTemplateTerms* kept) {
  std::vector<ScaleOutcome> outcomes(scales.size());
  std::vector<ScaledTemplate> scaled(scales.size());
  for (std::size_t i = 0; i < scales.size(); ++i) scaled[i] = scale_template(image, templ, scales[i]);
  // Pictures and templates of other kinds (16-bit ones) go to cv::matchTemplate, which accepts
  // what it can correlate and refuses the rest with its own error.
  if (image.type() == CV_8UC1 && templ.type() == CV_8UC1 && fits_spectral_search(image.size())) {
    std::vector<cv::Mat> templates;
    for (const ScaledTemplate& s : scaled) {
      if (s.kind == ScaleOutcome::Kind::matched) templates.push_back(s.pixels);
    }
    const std::vector<Peak> places = best_places(image, templates, kept);
    for (std::size_t i = 0, next = 0; i < scales.size(); ++i) {
      outcomes[i] = scaled[i].kind == ScaleOutcome::Kind::matched ? matched(scales[i], scaled[i].pixels, places[next++])
                                                                   : ScaleOutcome{.kind = scaled[i].kind};
    }
    return outcomes;
  }

  // OpenCV 4.6 without IPP runs one matchTemplate on one thread. Five scales on five threads still
  // wait for the slowest; bands one tile high of every scale spread the work over all cores, and the
  // largest jobs go first so that none is left alone at the end. A small search area has fewer bands
  // than there are cores, and one scale may be two tiles wide where another is one: its bands are
  // cut into single tiles then. Not always: each job correlates the template anew, about a quarter
  // more work at a full-screen search, where the bands already keep every core busy.
  struct Job {
    std::size_t scale;
    Tile tile;
    cv::Size whole;  // the size of a piece not cut short by the map's edge
    Peak peak;
  };
  struct Map {
    int rows = 0, cols = 0;
    cv::Size tile;
  };
  std::vector<std::optional<Map>> maps(scales.size());
  std::size_t bands = 0;
  for (std::size_t i = 0; i < scales.size(); ++i) {
    if (scaled[i].kind != ScaleOutcome::Kind::matched) continue;
    const cv::Mat& t = scaled[i].pixels;
    Map map{image.rows - t.rows + 1, image.cols - t.cols + 1, {}};
    map.tile = cv::Size(tile_side(map.cols, t.cols), tile_side(map.rows, t.rows));
    bands += static_cast<std::size_t>((map.rows + map.tile.height - 1) / map.tile.height);
    maps[i] = map;
  }
  const bool single_tiles = bands < Workers::shared().count();
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < scales.size(); ++i) {
    if (!maps[i]) continue;
    const Map& map = *maps[i];
    const cv::Size whole(single_tiles ? map.tile.width : map.cols, map.tile.height);
    for (const Tile& tile : map_pieces(map.rows, map.cols, whole)) jobs.push_back({i, tile, whole, {}});
  }
  std::ranges::stable_sort(jobs, [&](const Job& a, const Job& b) {
    const auto cost = [&](const Job& job) {
      const cv::Mat& t = scaled[job.scale].pixels;
      return static_cast<std::size_t>(job.whole.width + t.cols) * static_cast<std::size_t>(job.whole.height + t.rows);
    };
    return cost(a) > cost(b);
  });
  Workers::shared().run(jobs.size(), [&](std::size_t j) {
    jobs[j].peak = best_in_tile(image, scaled[jobs[j].scale].pixels, jobs[j].tile, jobs[j].whole);
  });

  // Per scale the highest score, and among equal ones the first in row order, as one search of the
  // whole map finds it.
  std::vector<std::optional<Peak>> best(scales.size());
  for (const Job& job : jobs) {
    auto& kept = best[job.scale];
    const auto earlier = [](cv::Point a, cv::Point b) { return a.y != b.y ? a.y < b.y : a.x < b.x; };
    if (!kept || job.peak.score > kept->score || (job.peak.score == kept->score && earlier(job.peak.at, kept->at))) {
      kept = job.peak;
    }
  }
  for (std::size_t i = 0; i < scales.size(); ++i) {
    outcomes[i] = best[i] ? matched(scales[i], scaled[i].pixels, *best[i]) : ScaleOutcome{.kind = scaled[i].kind};
  }
  return outcomes;
}

}  // namespace velto::matcher
