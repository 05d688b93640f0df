/*
 * Stands between the tool and the matcher: unusable input is refused before the call, a result
 * record is copied into a TemplateMatch, and a failure status becomes one of the tool's codes. The
 * detailed cause goes to the log only.
 */
#include "tools/builtins/locate_target/template_match.h"

#include <algorithm>
#include <limits>

#include "logger/log_events.h"
#include "matcher/match_template_multiscale.h"
#include "tools/locate_codes.h"

namespace velto::tools::locate_target {

namespace {

// Copies the record into vectors of its own, so the result does not depend on the matcher's
// arrays.
TemplateMatch from_record(const matcher::MatchResult& r) {
  TemplateMatch m;
  m.x = r.best_x;
  m.y = r.best_y;
  m.width = r.best_w;
  m.height = r.best_h;
  m.score = r.best_score;
  m.scale = r.best_scale;
  m.image_width = r.image_w;
  m.image_height = r.image_h;
  m.template_width = r.template_w;
  m.template_height = r.template_h;
  // The count decides how far the array is read, so it is forced into the array's bounds: -1 gives
  // an empty list, and with a limit of 16 a count of 20 reads 16 entries.
  const int scales = std::clamp(r.scales_count, 0, matcher::kMaxListedScales);
  m.scales_tried.assign(r.scales, r.scales + scales);
  // The same bound for the candidates: with a limit of 3, a count of 5 copies the first 3 in the
  // matcher's order.
  const int candidates = std::clamp(r.candidate_count, 0, matcher::kMaxCandidates);
  m.candidates.assign(r.candidates, r.candidates + candidates);
  return m;
}

}  // namespace

std::expected<TemplateMatch, std::string> match_template(std::string_view image_path, std::string_view template_path,
                                                         std::span<const float> scales,
                                                         const matcher::ImageSources& sources) {
  const auto internal_error = std::unexpected(std::string(kLocateInternalError));
  // At least one scale is needed, and the number of scales has to fit a signed 32-bit integer.
  if (scales.empty() || scales.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return internal_error;
  // A NUL would cut the path short at the boundary and name another file.
  if (image_path.contains('\0') || template_path.contains('\0')) return internal_error;

  const auto matched = matcher::match_multiscale(std::filesystem::path(image_path),
                                                 std::filesystem::path(template_path), scales, sources);
  if (matched) return from_record(*matched);
  const matcher::MatchFailure& failure = matched.error();
  // Starting from the internal error means that a status with no line below, including one added
  // to the matcher later, still yields a valid code.
  std::string_view code = kLocateInternalError;
  if (failure.status == matcher::kMatchImageLoadFailed) code = kImageNotFound;
  if (failure.status == matcher::kMatchTemplateLoadFailed) code = kTemplateNotFound;
  if (failure.status == matcher::kMatchTemplateFlat) code = kTemplateFlat;
  // The code is all the tool may answer; why a file did not load or the matcher failed goes to the log.
  if (!failure.cause.empty()) logger::log_error("matcher", failure.cause, std::nullopt, code, std::nullopt, std::nullopt, std::nullopt);
  return std::unexpected(std::string(code));
}

}  // namespace velto::tools::locate_target
