// The body of locate_target after its arguments were read: finds the template in the searched image
// at the five scales, tests the best score against the threshold, lists the candidates, lets the
// optional colour gate choose among them, and computes the rectangle and point that the tool
// answers, in pixels of the searched image shifted by the caller's offset.
#pragma once

#include <array>
#include <expected>

#include "matcher/image_sources.h"
#include "tools/builtins/locate_target/image_folders.h"
#include "tools/builtins/locate_target/locate_args.h"
#include "tools/builtins/locate_target/locate_report.h"
#include "tools/locate_codes.h"

namespace velto::tools::locate_target {

inline constexpr std::array<float, 5> kLocateScales = {0.8f, 0.9f, 1.0f, 1.1f, 1.2f};

// Both the template and the searched image are read only when their real paths lie inside
// `folders`: a template outside gives "TEMPLATE_NOT_FOUND", an image outside "IMAGE_NOT_FOUND".
// Failures before the match carry the early diagnostics and no best score; later ones the matcher's
// best and the full diagnostics. A flat template fails with "TEMPLATE_FLAT". The files are read
// with `sources`: the searched image may be a capture held there, with no file.
std::expected<LocateHit, LocateFailure> locate(const LocateArgs& args, const ImageFolders& folders,
                                               const matcher::ImageSources& sources = {});

}  // namespace velto::tools::locate_target
