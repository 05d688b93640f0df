// Turning one template reference of a run into the files the locate step works with: the places a
// template is looked for, and, when the screen's DPI is not 96, a copy scaled by the DPI factor kept
// in the private scaled-template cache beside the capture folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/run_environment.h"
#include "runtime/runtime_task.h"

namespace velto::runtime {

// The development tree's template folder, looked at for bare template ids.
inline constexpr std::string_view kNativeTemplatesFolder = "native/templates";

// The places a trimmed, non-empty reference is looked for, in order.
std::vector<std::filesystem::path> template_candidates(std::string_view reference,
                                                       const std::optional<std::filesystem::path>& template_root);

// The first path whose metadata can be read (a folder counts), or nothing.
std::optional<std::filesystem::path> first_existing_path(std::vector<std::filesystem::path> paths);

// The DPI factor of a system DPI: dpi / 96, 1.0 for 0.
float dpi_factor(std::uint32_t dpi);

// "1_25" for 1.25: two decimals, the point written "_".
std::string scale_text(float factor);

// The resolved template file and, when the DPI factor differs from 1 by 0.05 or more, its scaled
// copy. The copy's name carries a digest of the template's bytes, so a changed template or another
// template with the same name never gets an old copy. A copy that cannot be made is logged on
// standard error and left out: the run goes on with the template itself. Error: TemplateNotFound
// "TEMPLATE_NOT_FOUND".
std::expected<std::vector<std::filesystem::path>, RuntimeTaskError> resolve_template_files(
    const RunEnvironment& env, std::string_view reference);

}  // namespace velto::runtime
