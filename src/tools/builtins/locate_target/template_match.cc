#include "tools/builtins/locate_target/template_match.h"

#include <algorithm>
#include <limits>

#include "matcher/match_template_multiscale.h"
#include "tools/builtins/locate_target/error_codes.h"

namespace velto::locate_target {

namespace {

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
  const int scales = std::clamp(r.scales_count, 0, matcher::kMaxListedScales);
  m.scales_tried.assign(r.scales, r.scales + scales);
  const int candidates = std::clamp(r.candidate_count, 0, matcher::kMaxCandidates);
  m.candidates.assign(r.candidates, r.candidates + candidates);
  return m;
}

}  // namespace

std::expected<TemplateMatch, std::string> match_template(std::string_view image_path, std::string_view template_path,
                                                         std::span<const float> scales) {
  const auto internal_error = std::unexpected(std::string(kLocateInternalError));
  if (scales.empty() || scales.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return internal_error;
  // A NUL would cut the path short at the boundary and name another file.
  if (image_path.contains('\0') || template_path.contains('\0')) return internal_error;
  const std::string image(image_path);
  const std::string templ(template_path);

  matcher::MatchResult record{};
  record.best_scale = 1.0f;
  const std::int32_t status = matcher::match_template_multiscale(
      image.c_str(), templ.c_str(), scales.data(), static_cast<std::int32_t>(scales.size()), &record);
  switch (status) {
    case matcher::kMatchFound:
      return from_record(record);
    case matcher::kMatchImageLoadFailed:
      return std::unexpected(std::string(kImageNotFound));
    case matcher::kMatchTemplateLoadFailed:
      return std::unexpected(std::string(kTemplateNotFound));
    case matcher::kMatchTemplateFlat:
      return std::unexpected(std::string(kTemplateFlat));
    default:
      return internal_error;
  }
}

}  // namespace velto::locate_target
